// Typing latency of the note editor: a generated note of 200,000 characters against one of
// 1,000 (the reference, measured in the same run). For each keystroke the page records the
// time from the key event to the editor's updated state, plus the style and layout work of the
// frame that shows it; the wait for the frame itself is not counted. Budget: 16 ms per key.
//
//   node bench/ui/typing_latency.mjs [keys=200]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const requireUi = createRequire(join(root, 'ui', 'package.json'));
const requireE2e = createRequire(join(root, 'tests', 'e2e', 'package.json'));
const { build } = await import(requireUi.resolve('vite'));
const react = (await import(requireUi.resolve('@vitejs/plugin-react'))).default;
const { chromium } = requireE2e('playwright-core');

const KEYS = Number(process.argv[2] ?? 200);
const BUDGET_MS = 16;

const out = mkdtempSync(join(tmpdir(), 'vn-bench-ui-'));
await build({
  root: here,
  configFile: false,
  logLevel: 'error',
  plugins: [react()],
  // The harness sits outside the page's folder: its own imports come from the page's packages.
  resolve: { alias: { react: join(root, 'ui/node_modules/react'), 'react-dom': join(root, 'ui/node_modules/react-dom') } },
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, 'harness.html') } },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  try {
    const body = await readFile(join(out, path === '/' ? 'harness.html' : path));
    res.writeHead(200, { 'Content-Type': types[extname(path || '.html')] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/harness.html`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
});

async function measure(chars) {
  const page = await browser.newPage();
  await page.goto(`${base}?chars=${chars}`);
  await page.locator('.ProseMirror').waitFor();
  const size = await page.evaluate(() => document.querySelector('.ProseMirror').editor.state.doc.textContent.length);
  await page.evaluate(() => {
    const editor = document.querySelector('.ProseMirror').editor;
    const samples = (window.__samples = []);
    let start = 0;
    window.addEventListener('keydown', () => (start = performance.now()), true);
    editor.on('transaction', ({ transaction }) => {
      if (!transaction.docChanged || !start) return;
      const handled = performance.now() - start;
      start = 0;
      requestAnimationFrame(() => {
        const frame = performance.now();
        void document.body.offsetHeight; // style and layout of the changed line
        samples.push([handled, performance.now() - frame]);
      });
    });
    // Type in the middle of the note, where a long document costs the most around the cursor.
    const middle = Math.floor(editor.state.doc.content.size / 2);
    editor.commands.setTextSelection(middle);
    editor.commands.focus();
  });
  for (let i = 0; i < KEYS; i++) await page.keyboard.type('abcdefghij '[i % 11]);
  await page.waitForTimeout(200);
  const pairs = await page.evaluate(() => window.__samples);
  await page.close();
  const quantiles = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { p50: at(0.5), p95: at(0.95), max: sorted.at(-1) };
  };
  return { chars: size, keys: pairs.length, ...quantiles(pairs.map(([handled, layout]) => handled + layout)) };
}

try {
  const reference = await measure(1000);
  const large = await measure(200000);
  for (const r of [reference, large]) {
    console.log(`${String(r.chars).padStart(7)} chars: ${r.keys} keys, p50 ${r.p50.toFixed(2)} ms, p95 ${r.p95.toFixed(2)} ms, max ${r.max.toFixed(2)} ms`);
  }
  console.log(`ratio 200k/1k: p50 ${(large.p50 / reference.p50).toFixed(2)}x, p95 ${(large.p95 / reference.p95).toFixed(2)}x`);
  console.log(`budget ${BUDGET_MS} ms: p95 ${large.p95 <= BUDGET_MS ? 'within' : 'OVER'} (${((large.p95 / BUDGET_MS) * 100).toFixed(0)}% of a frame)`);
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
