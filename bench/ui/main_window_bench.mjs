// How the main window copes with a large profile, in a real browser against `verdalis serve`:
//   launch  - from opening the local mode to the note list painted;
//   search  - from a keystroke in the search field to the updated list.
// Usage: VERDALIS_BIN=build/release/host/verdalis node bench/ui/main_window_bench.mjs [notes]
// It borrows the end-to-end tests' helpers, and their playwright-core (npm install in tests/e2e).
import { launchChromium, startServe, stop, tempProfile } from '../../tests/e2e/verdalis.mjs';

const NOTES = Number(process.argv[2] ?? 100000);
const WORDS = 'alpha bravo cedar delta ember fjord garnet harbor iris juniper kelp lumen maple nectar onyx pepper quartz raven sorrel thistle umber violet willow xenon yarrow zinnia'.split(' ');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function openLocal(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  await page.goto(url);
  const button = page.getByRole('button', { name: 'Use without an account' });
  await button.waitFor();
  const started = Date.now();
  await button.click();
  await page.locator('.note-card').first().waitFor({ timeout: 600000 });
  return { page, launchMs: Date.now() - started };
}

// Notes are written through the page's own bridge, many calls in flight at once.
async function seed(page, count) {
  return page.evaluate(
    async ({ count, words }) => {
      const call = async (op, args) => {
        const r = await fetch('/__verdalis/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op, args }) });
        const answer = await r.json();
        if (!r.ok || !answer.ok) throw new Error(`${op}: ${r.status} ${JSON.stringify(answer)}`);
      };
      let next = 0;
      const pick = (i, k) => words[(i * 7 + k * 13) % words.length];
      const worker = async () => {
        while (next < count) {
          const i = next++;
          const title = `${pick(i, 1)} ${pick(i, 2)} ${i}`;
          const text = Array.from({ length: 40 }, (_, k) => pick(i + k, k)).join(' ');
          await call('repo.createNote', [{ title, body_text: text }]);
        }
      };
      await Promise.all(Array.from({ length: 16 }, worker));
    },
    { count, words: WORDS },
  );
}

// Time from the key press to the list showing the new query's answer.
async function keystrokeMs(page, text) {
  await page.getByTestId('search').fill(text.slice(0, -1));
  await page.waitForTimeout(300);
  return page.evaluate(async (last) => {
    const input = document.querySelector('[data-testid="search"]');
    const count = document.querySelector('[data-testid="list-count"]');
    const before = count.textContent;
    const title = document.querySelector('[data-testid="list-title"]').textContent;
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(document.querySelector('.list-column'), { subtree: true, childList: true, characterData: true });
    });
    const start = performance.now();
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, input.value + last);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const end = await Promise.race([done, new Promise((r) => setTimeout(() => r(NaN), 10000))]);
    return { ms: end - start, before, title };
  }, text.slice(-1));
}

const browser = await launchChromium();
const profile = tempProfile();
try {
  let serve = await startServe(profile.dir);
  let { page } = await openLocal(browser, serve.url);
  const seedStart = Date.now();
  await seed(page, NOTES);
  console.log(`seeded ${NOTES} notes in ${((Date.now() - seedStart) / 1000).toFixed(1)} s`);
  await page.close();
  await stop(serve.child);

  serve = await startServe(profile.dir);
  const opened = await openLocal(browser, serve.url);
  page = opened.page;
  console.log(`launch to list painted: ${opened.launchMs} ms (${NOTES} notes)`);

  const samples = [];
  for (const query of ['maple', 'quartz', 'in:x', 'zinn', 'willow 12']) {
    for (let i = 0; i < 3; i++) samples.push((await keystrokeMs(page, query)).ms);
  }
  console.log(`keystroke to updated list: median ${median(samples).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms (target 50 ms)`);
  await page.close();
  await stop(serve.child);
} finally {
  await browser.close();
  profile.remove();
}
