// The main window in a real browser against `verdalis serve` with a fresh profile: the local
// mode with its demo notes, a new note found by words and by a filter, Arabic turning the page
// right to left, the theme button, and both choices surviving a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { artifacts, serveWithBrowser, startServe, stop } from './verdalis.mjs';

const ctx = serveWithBrowser();

async function openLocal(url, buttonName = 'Use without an account') {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 840 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  await page.getByRole('button', { name: buttonName }).click();
  await page.getByTestId('list-count').waitFor();
  return { page, problems };
}

const html = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    return { lang: root.lang, dir: root.dir, theme: root.dataset.theme };
  });

async function search(page, text) {
  await page.getByTestId('search').fill(text);
}

test('local mode: demo notes, a new note found by words and filters, language and theme that persist', async () => {
  const { page, problems } = await openLocal(ctx.serve.url);

  // A fresh profile starts with the demo content: notebooks, tags and notes.
  await page.getByRole('button', { name: /Side projects/ }).waitFor();
  await page.getByRole('button', { name: /#launch/ }).waitFor();
  const demoCount = await page.getByTestId('list-count').textContent();
  assert.match(demoCount, /^\d+ notes$/);
  assert.ok(Number.parseInt(demoCount, 10) >= 3, demoCount);

  // A note written in the "Ideas" notebook.
  await page.getByRole('button', { name: /^Ideas/ }).click();
  await page.getByTestId('list-title').filter({ hasText: 'Ideas' }).waitFor();
  await page.getByRole('button', { name: /^New note Alt\+N$/ }).click();
  // The new note opens with its title field focused.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Title');
  await page.keyboard.type('Zebra migration plan');
  await page.getByRole('option', { name: /Zebra migration plan/ }).waitFor();

  await page.getByRole('button', { name: /^All notes/ }).click();
  for (const query of ['zebra', 'zebr', 'in:ideas', 'in:ideas migration']) {
    await search(page, query);
    await page.getByTestId('list-title').filter({ hasText: 'Search results' }).waitFor();
    await page.getByRole('option', { name: /Zebra migration plan/ }).waitFor();
  }
  await search(page, 'in:personal zebra');
  await page.getByTestId('empty-state').filter({ hasText: 'Nothing matches “in:personal zebra”' }).waitFor();
  await page.getByRole('button', { name: 'Clear search' }).first().click();
  await page.getByTestId('list-count').filter({ hasText: String(Number.parseInt(demoCount, 10) + 1) }).waitFor();

  // The theme button: system (light here) -> light -> dark.
  const theme = page.getByTestId('theme-button');
  assert.equal(await theme.getAttribute('data-setting'), 'system');
  await theme.click();
  assert.deepEqual(await html(page), { lang: 'en', dir: 'ltr', theme: 'light' });
  await page.screenshot({ path: join(artifacts, 'main-window-light.png') });
  await theme.click();
  assert.equal((await html(page)).theme, 'dark');
  await page.screenshot({ path: join(artifacts, 'main-window-dark.png') });

  // Arabic: the page turns right to left, the texts follow.
  await page.getByRole('combobox', { name: 'Language' }).selectOption('ar');
  assert.deepEqual(await html(page), { lang: 'ar', dir: 'rtl', theme: 'dark' });
  await page.getByTestId('list-title').filter({ hasText: 'كل الملاحظات' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'main-window-arabic.png') });
  assert.deepEqual(problems, []);
  await page.close();

  // A restart keeps the language and the theme (applied before the application runs) and the note.
  assert.equal(await stop(ctx.serve.child), 0);
  ctx.serve = await startServe(ctx.profile.dir);
  const again = await ctx.browser.newPage();
  await again.goto(ctx.serve.url);
  assert.deepEqual(await html(again), { lang: 'ar', dir: 'rtl', theme: 'dark' });
  await again.getByRole('button', { name: 'الاستخدام بدون حساب' }).click();
  await search(again, 'zebra');
  await again.getByRole('option', { name: /Zebra migration plan/ }).waitFor();
  await again.close();
});
