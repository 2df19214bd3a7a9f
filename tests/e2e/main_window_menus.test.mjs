// The main window's menus and screens in a real browser against `verdalis serve`, tried as a new
// user would on the local notes: a notebook renamed and trashed from its menu by keyboard and by
// right-click, a tag deleted, an earlier version restored and the replaced text found in the
// history, a task ticked on the board and seen in its note, a note exported as Markdown and the
// downloaded file read back. Screenshots of each new screen in light, dark and Arabic.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { artifacts, serveWithBrowser } from './verdalis.mjs';

const ctx = serveWithBrowser();

async function call(page, op, args = []) {
  return page.evaluate(
    async ({ op, args }) => {
      const answer = await fetch('/__verdalis/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op, args }) });
      const body = await answer.json();
      if (!body.ok) throw new Error(`${op}: ${JSON.stringify(body.error)}`);
      return body.result;
    },
    { op, args },
  );
}

async function openLocal() {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(ctx.serve.url);
  await page.getByRole('button', { name: 'Use without an account' }).click();
  await page.getByTestId('list-count').waitFor();
  return { page, problems };
}

// Light, dark and Arabic pictures of what is on screen, named after the screen.
async function screenshots(page, name) {
  const theme = (value) => page.evaluate((v) => (document.documentElement.dataset.theme = v), value);
  await theme('light');
  await page.screenshot({ path: join(artifacts, `${name}-light.png`) });
  await theme('dark');
  await page.screenshot({ path: join(artifacts, `${name}-dark.png`) });
  await page.getByRole('combobox', { name: 'Language' }).selectOption('ar');
  await page.waitForFunction(() => document.documentElement.dir === 'rtl');
  await page.screenshot({ path: join(artifacts, `${name}-arabic.png`) });
  await page.getByRole('combobox', { name: 'اللغة' }).selectOption('en');
  await page.waitForFunction(() => document.documentElement.dir === 'ltr');
  await theme('light');
}

const menuItem = (page, name) => page.getByRole('menuitem', { name });

test('notebooks and tags from their menus, by keyboard and by right-click', async () => {
  const { page, problems } = await openLocal();
  await page.getByRole('button', { name: /^Side projects/ }).waitFor();

  // Shift+F10 on a notebook, then rename in place.
  await page.getByRole('button', { name: /^Reading list/ }).focus();
  await page.keyboard.press('Shift+F10');
  await menuItem(page, 'Rename').waitFor();
  await screenshots(page, 'notebook-menu');
  await page.getByRole('button', { name: /^Reading list/ }).focus();
  await page.keyboard.press('Shift+F10');
  await page.keyboard.press('Enter');
  const field = page.getByRole('textbox', { name: 'Notebook name' });
  await field.fill('Books to read');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: /^Books to read/ }).waitFor();
  // Spaces only keep the name.
  await page.getByRole('button', { name: /^Books to read/ }).click({ button: 'right' });
  await menuItem(page, 'Rename').click();
  await field.fill('   ');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: /^Books to read/ }).waitFor();

  // A right-click moves another notebook to the trash; the trash offers it back.
  await page.getByRole('button', { name: /^Ideas/ }).click({ button: 'right' });
  await menuItem(page, 'Move to trash').click();
  await page.getByRole('status').filter({ hasText: 'Notebook moved to trash' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^Ideas/ }).count(), 0);
  await page.getByRole('button', { name: /^Trash/ }).click();
  await page.locator('.trashed-notebook').filter({ hasText: 'Ideas' }).waitFor();

  // A tag deleted after asking.
  await page.getByRole('button', { name: /^#urgent/ }).focus();
  await page.keyboard.press('Shift+F10');
  await menuItem(page, 'Delete tag').click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete tag' }).click();
  await page.getByRole('status').filter({ hasText: 'Tag deleted' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^#urgent/ }).count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an earlier version restored, the replaced text kept in the history', async () => {
  const { page, problems } = await openLocal();
  const note = await call(page, 'repo.createNote', [{ title: 'Recipe', body: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'two eggs' }] }] } }]);
  await call(page, 'repo.snapshotNote', [note.id, { force: true }]);
  await call(page, 'repo.updateNote', [note.id, { body: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'three eggs and milk' }] }] } }]);

  await page.getByRole('option', { name: /Recipe/ }).click();
  await page.getByTestId('note-editor').getByText('three eggs and milk').waitFor();
  await page.getByTestId('note-menu').click();
  await menuItem(page, 'Version history').click();
  const dialog = page.getByTestId('version-history');
  await dialog.locator('.version-row').first().click();
  await dialog.getByTestId('version-preview').getByText('two eggs').waitFor();
  await screenshots(page, 'version-history');
  await dialog.getByRole('button', { name: 'Restore this version' }).click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Restore this version' }).click();
  await page.getByRole('status').filter({ hasText: 'Version restored' }).waitFor();
  await page.getByTestId('note-editor').getByText('two eggs').waitFor();

  // The text that was replaced is now a version of its own.
  await page.getByTestId('note-menu').click();
  await menuItem(page, 'Version history').click();
  const rows = dialog.locator('.version-row');
  await rows.nth(1).waitFor();
  await rows.first().click();
  await dialog.getByTestId('version-preview').getByText('three eggs and milk').waitFor();
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a task ticked on the board changes its note; a note exported as Markdown reads back', async () => {
  const { page, problems } = await openLocal();
  const para = (text) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
  const body = { type: 'doc', content: [para('Before the trip'), { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false }, content: [para('Book the ferry 📅 2020-01-02')] }] }] };
  const note = await call(page, 'repo.createNote', [{ title: 'Trip: a/b?', body }]);

  await page.getByRole('button', { name: /^Open tasks/ }).click();
  const board = page.getByTestId('tasks-board');
  const row = board.getByTestId('task-row').filter({ hasText: 'Book the ferry' });
  await row.waitFor();
  await screenshots(page, 'tasks-board');
  await row.getByRole('checkbox', { name: 'Mark as done' }).check();
  await page.waitForFunction(async (id) => {
    const answer = await fetch('/__verdalis/call', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ op: 'repo.getNote', args: [id] }) });
    const { result } = await answer.json();
    return result.body.content[1].content[0].attrs.checked === true;
  }, note.id);

  // Quick add lands in today's note.
  await board.getByTestId('task-add').fill('Water the plants');
  await board.getByRole('button', { name: 'Add' }).click();
  await page.getByRole('status').filter({ hasText: /Task added to “\d{4}-\d{2}-\d{2} · / }).waitFor();
  await board.getByTestId('task-row').filter({ hasText: 'Water the plants' }).waitFor();

  // The task's note opens from the board (finished tasks wait in the closed "Completed"); its
  // menu exports it.
  await board.getByRole('button', { name: /Completed/ }).click();
  await board.getByTestId('task-row').filter({ hasText: 'Book the ferry' }).getByRole('button', { name: 'Trip: a/b?' }).click();
  await page.getByTestId('note-editor').getByText('Before the trip').waitFor();
  const downloading = page.waitForEvent('download');
  await page.getByTestId('note-menu').click();
  await menuItem(page, 'Export as Markdown').click();
  const download = await downloading;
  assert.equal(download.suggestedFilename(), 'Trip a b.md');
  const file = join(artifacts, 'exported-note.md');
  await download.saveAs(file);
  assert.equal(await readFile(file, 'utf8'), '# Trip: a/b?\n\nBefore the trip\n\n- [x] Book the ferry 📅 2020-01-02\n');
  await page.getByRole('status').filter({ hasText: 'Exported “Trip a b.md”' }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
