// Writing notes in the real page against `verdalis serve`: what is typed with the keyboard's
// shortcuts is stored as the note document, survives a reload, and feeds the note list; typing
// fast and switching notes at once loses nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { artifacts, serveWithBrowser } from './verdalis.mjs';

const ctx = serveWithBrowser();

// Enters the local notes: the sign-in screen offers them while no account is set up.
async function enterNotes(page) {
  const signin = page.getByTestId('signin-screen');
  const list = page.getByTestId('list-title');
  await signin.or(list).first().waitFor();
  if (await signin.isVisible()) await page.getByRole('button', { name: 'Use without an account' }).click();
  await list.waitFor();
}

async function openNotes(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(ctx.serve.url);
  await enterNotes(page);
  return problems;
}

async function reload(page) {
  await page.reload();
  await enterNotes(page);
}

// The core's own summaries, asked through the bridge with the page's session.
async function summaries(page) {
  return page.evaluate(async () => {
    const r = await fetch('/__verdalis/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ op: 'repo.listNotes', args: [{ view: 'all' }] }),
    });
    return (await r.json()).result;
  });
}

// Waits until the pane shows the note with this title.
function paneShows(page, title) {
  return page.waitForFunction((want) => document.querySelector('[data-testid="note-title"]')?.value === want, title);
}

async function newNote(page, title) {
  await page.keyboard.press('Alt+N');
  await paneShows(page, '');
  await page.getByTestId('note-title').fill(title);
}

// The card whose title is exactly this (the demo notes must not match).
const card = (page, title) => page.locator('.note-card').filter({ has: page.locator('.card-title-text').getByText(title, { exact: true }) });

// Keys 15 ms apart, faster than anyone types. With no gap at all, a key that lands within a few
// milliseconds of one that reshaped the block (a list made by "[ ] ", a paragraph after a heading
// or a code block) can reach Chromium's native text insertion before the editor has moved its
// selection into the new block; no person types that fast.
const HUMAN = { delay: 15 };

test('a note typed with headings, nested tasks, code and a link is all there after a reload', async () => {
  const page = await ctx.browser.newPage();
  const problems = await openNotes(page);
  await newNote(page, 'Quokka trip');

  const editor = page.locator('.vn-editor-content .ProseMirror');
  await editor.click();
  await page.keyboard.type('# Plan\n', HUMAN);
  await page.keyboard.type('[ ] Book flight 📅 2025-03-01\n', HUMAN);
  await page.keyboard.press('Tab');
  await page.keyboard.type('Seat\n\n\n', HUMAN);
  await page.keyboard.type('```python ', HUMAN);
  await page.keyboard.type('print("hi")\n\n\n', HUMAN);
  await page.keyboard.type('See https://example.com/trip ', HUMAN);
  await page.evaluate(() => window.dispatchEvent(new Event('vn:flush')));
  await card(page, 'Quokka trip').locator('.card-snippet', { hasText: 'example.com/trip' }).waitFor();

  await reload(page);
  await card(page, 'Quokka trip').click();
  const pane = page.getByTestId('note-pane');
  await pane.locator('h1', { hasText: 'Plan' }).waitFor();
  const nested = pane.locator('ul[data-type="taskList"] ul[data-type="taskList"] li', { hasText: 'Seat' });
  await nested.waitFor();
  assert.equal(await pane.locator('ul[data-type="taskList"] > li').first().locator('p').first().textContent(), 'Book flight 📅 2025-03-01');
  assert.match(await pane.locator('pre code').getAttribute('class'), /language-python/);
  assert.ok(await pane.locator('pre .hljs-built_in, pre .hljs-string').count(), 'the code is highlighted');
  assert.equal(await pane.locator('a[href="https://example.com/trip"]').count(), 1);

  const tripCard = card(page, 'Quokka trip');
  assert.equal(await tripCard.locator('.card-tasks').textContent(), '0/2');
  assert.match(await tripCard.locator('.card-snippet').textContent(), /^Plan Book flight 📅 2025-03-01 Seat print\("hi"\) See https:\/\/example\.com\/trip$/);
  const trip = (await summaries(page)).find((n) => n.title === 'Quokka trip');
  assert.deepEqual(
    { has_code: trip.has_code, has_link: trip.has_link, tasks: trip.tasks, due: trip.task_items[0].due, nested: trip.task_items[1].clean },
    { has_code: true, has_link: true, tasks: { done: 0, total: 2 }, due: '2025-03-01', nested: 'Seat' },
  );
  await page.screenshot({ path: join(artifacts, 'note-pane.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('typing fast and switching notes at once loses nothing', async () => {
  const page = await ctx.browser.newPage();
  await openNotes(page);
  await newNote(page, 'Quokka second');
  await newNote(page, 'Quokka first');
  const editor = page.locator('.vn-editor-content .ProseMirror');
  await editor.click();
  const text = 'The quick brown fox jumps over the lazy dog 0123456789';
  await page.keyboard.type(text);
  // No pause: the other note is chosen while the last keystrokes still wait for their save.
  await card(page, 'Quokka second').click();
  await paneShows(page, 'Quokka second');

  await reload(page);
  await card(page, 'Quokka first').click();
  await page.locator('.vn-editor-content .ProseMirror p', { hasText: text }).waitFor();
  const first = (await summaries(page)).find((n) => n.title === 'Quokka first');
  assert.equal(first.snippet, text);
  await page.close();
});
