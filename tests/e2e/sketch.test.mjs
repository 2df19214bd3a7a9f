// Drawing in a note against `verdalis serve`: a sketch drawn with the mouse is stored by the core
// as a PNG with its strokes, its PNG and its SVG download show the same picture (the SVG drawn by
// librsvg), undo and redo follow the keyboard, and after a reload the drawing opens again with
// its strokes, loses one to the eraser and is saved in place.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { artifacts, serveWithBrowser } from './verdalis.mjs';

const ctx = serveWithBrowser();

async function enterNotes(page) {
  const signin = page.getByTestId('signin-screen');
  const list = page.getByTestId('list-title');
  await signin.or(list).first().waitFor();
  if (await signin.isVisible()) await page.getByRole('button', { name: 'Use without an account' }).click();
  await list.waitFor();
}

async function call(page, op, ...args) {
  return page.evaluate(
    async ([op, args]) => {
      const r = await fetch('/__verdalis/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify({ op, args }),
      });
      const answer = await r.json();
      if (answer.error) throw new Error(answer.error);
      return answer.result;
    },
    [op, args],
  );
}

// The drawings of the note as stored by the core.
async function storedSketches(page, title) {
  const note = (await call(page, 'repo.listNotes', { view: 'all' })).find((n) => n.title === title);
  const full = await call(page, 'repo.getNote', note.id);
  const images = [];
  const walk = (node) => {
    if (node.type === 'image') images.push(node.attrs);
    for (const child of node.content ?? []) walk(child);
  };
  walk(typeof full.body === 'string' ? JSON.parse(full.body) : full.body);
  return { note, images };
}

// Mouse positions on the canvas for points in its 1200 × 800 units.
async function canvasMapper(page) {
  const box = await page.getByTestId('sketch-canvas').boundingBox();
  return (x, y) => [box.x + (x * box.width) / 1200, box.y + (y * box.height) / 800];
}

async function drag(page, at, from, to, steps) {
  await page.mouse.move(...at(...from));
  await page.mouse.down();
  await page.mouse.move(...at(...to), { steps });
  await page.mouse.up();
}

async function tap(page, at, point) {
  await page.mouse.move(...at(...point));
  await page.mouse.down();
  await page.mouse.up();
}

const strokesShown = (page) => page.getByTestId('sketch-canvas').getAttribute('data-strokes');

// Red, green, blue and alpha of one canvas pixel, in canvas units.
function pixel(page, x, y) {
  return page.getByTestId('sketch-canvas').evaluate((c, [x, y]) => Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data), [x, y]);
}

test('a sketch is drawn, stored with its strokes, reopened, erased and saved in place', async () => {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // The PNG the dialog hands over, as it goes to the core.
  const uploads = [];
  await page.route('**/__verdalis/call', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (body.op === 'attachments.addImage') uploads.push(body.args[1]);
    return route.continue();
  });
  await page.goto(ctx.serve.url);
  await enterNotes(page);
  await page.keyboard.press('Alt+N');
  await page.getByTestId('note-title').fill('Garden plan');
  await page.locator('.vn-editor-content .ProseMirror').click();
  await page.getByRole('button', { name: 'Insert sketch' }).click();
  const dialog = page.getByTestId('sketch-dialog');
  await dialog.waitFor();

  const at = await canvasMapper(page);
  await drag(page, at, [100, 100], [700, 400], 60); // straight: stored as its two ends
  await tap(page, at, [900, 600]);
  assert.equal(await strokesShown(page), '2');
  // The tap shows as a dot: ink at its centre, white just beyond its round cap.
  assert.deepEqual((await pixel(page, 900, 600)).slice(0, 3), [0x1d, 0x1d, 0x1f]);
  assert.deepEqual(await pixel(page, 906, 600), [255, 255, 255, 255]);

  // A third stroke, taken back and forth with the keyboard.
  await dialog.getByRole('radio', { name: 'Highlighter' }).click();
  await dialog.getByRole('radio', { name: 'Blue' }).click();
  await drag(page, at, [200, 700], [1000, 650], 30);
  assert.equal(await strokesShown(page), '3');
  await page.keyboard.press('Control+Z');
  assert.equal(await strokesShown(page), '2');
  await page.keyboard.press('Control+Shift+Z');
  assert.equal(await strokesShown(page), '3');
  await page.keyboard.press('Control+Z');
  assert.equal(await strokesShown(page), '2');

  const download = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Download as SVG' }).click();
  const svgFile = await download;
  assert.equal(svgFile.suggestedFilename(), 'sketch.svg');
  const svg = readFileSync(await svgFile.path(), 'utf8');
  assert.match(svg, /<path d="M900 600 l0\.01 0"/);
  await page.screenshot({ path: join(artifacts, 'sketch-dialog.png') });

  await dialog.getByTestId('sketch-save').click();
  await dialog.waitFor({ state: 'detached' });
  const drawn = page.locator('.vn-editor-content .vn-sketch img.vn-image');
  await drawn.waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event('vn:flush')));

  // The picture handed over against the SVG drawn by librsvg: the same picture, the dot in both.
  assert.equal(uploads.length, 1);
  assert.deepEqual({ name: uploads[0].name, type: uploads[0].type }, { name: 'sketch.png', type: 'image/png' });
  const dir = mkdtempSync(join(tmpdir(), 'verdalis-sketch-'));
  try {
    writeFileSync(join(dir, 'dialog.png'), Buffer.from(uploads[0].base64, 'base64'));
    writeFileSync(join(dir, 'sketch.svg'), svg);
    execFileSync('rsvg-convert', ['-o', join(dir, 'svg.png'), join(dir, 'sketch.svg')]);
    const size = (f) => execFileSync('identify', ['-format', '%w %h', join(dir, f)]).toString();
    assert.equal(size('dialog.png'), '1200 800');
    assert.equal(size('svg.png'), '1200 800');
    // `compare` prints "absolute (normalized)" on stderr and exits 1 when the pictures differ at all.
    let report = '';
    try {
      execFileSync('compare', ['-metric', 'RMSE', join(dir, 'dialog.png'), join(dir, 'svg.png'), 'null:'], { stdio: 'pipe' });
    } catch (error) {
      report = error.stderr.toString();
    }
    const rmse = report ? Number(/\(([\d.e-]+)\)/.exec(report)[1]) : 0;
    assert.ok(rmse < 0.02, `PNG and SVG differ by ${rmse}`);
    const dot = (f) => execFileSync('convert', [join(dir, f), '-format', '%[pixel:p{900,600}]', 'info:']).toString();
    assert.notEqual(dot('dialog.png'), 'srgb(255,255,255)');
    assert.notEqual(dot('svg.png'), 'srgb(255,255,255)');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }

  let stored;
  await assert.doesNotReject(async () => {
    for (let i = 0; i < 50 && !(stored?.images.length === 1 && stored.note.has_sketch); i += 1) {
      await page.waitForTimeout(100);
      stored = await storedSketches(page, 'Garden plan');
    }
  });
  const first = stored.images[0];
  assert.equal(first.alt, 'Sketch');
  assert.deepEqual(JSON.parse(first.sketch).s.map((s) => s.p), [[100, 100, 700, 400], [900, 600]]);

  // After a reload: open it from its button, erase the line, save; the same node changes.
  await page.reload();
  await enterNotes(page);
  await page.locator('.note-card').filter({ hasText: 'Garden plan' }).first().click();
  await drawn.waitFor();
  await page.getByRole('button', { name: 'Edit sketch' }).click();
  await dialog.waitFor();
  assert.equal(await strokesShown(page), '2');
  await dialog.getByRole('radio', { name: 'Eraser' }).click();
  const at2 = await canvasMapper(page);
  await tap(page, at2, [400, 255]);
  assert.equal(await strokesShown(page), '1');
  await dialog.getByTestId('sketch-save').click();
  await dialog.waitFor({ state: 'detached' });
  await page.evaluate(() => window.dispatchEvent(new Event('vn:flush')));
  for (let i = 0; i < 50; i += 1) {
    stored = await storedSketches(page, 'Garden plan');
    if (stored.images[0]?.src !== first.src) break;
    await page.waitForTimeout(100);
  }
  assert.equal(stored.images.length, 1);
  assert.notEqual(stored.images[0].src, first.src);
  assert.deepEqual(JSON.parse(stored.images[0].sketch).s.map((s) => s.p), [[900, 600]]);
  await page.screenshot({ path: join(artifacts, 'sketch-note.png') });
  assert.deepEqual(problems, []);
  await page.close();
});
