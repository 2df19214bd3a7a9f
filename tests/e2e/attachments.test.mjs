// Pictures in notes against `verdalis serve`: a pasted picture is kept by the core and drawn from
// its bytes, also after a reload; its file menu saves a copy (a browser download, as a browser
// tab has no save dialog); the storage dialog offers where new files go. Screenshots of the note
// with its picture and of the dialog land in the artifacts folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, serveWithBrowser } from './verdalis.mjs';

const ctx = serveWithBrowser();

async function enterNotes(page) {
  const signin = page.getByTestId('signin-screen');
  const list = page.getByTestId('list-title');
  await signin.or(list).first().waitFor();
  if (await signin.isVisible()) await page.getByRole('button', { name: 'Use without an account' }).click();
  await list.waitFor();
}

// A small PNG (a red square with a blue corner) as the clipboard would hand it over.
async function pastePicture(page) {
  await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 120;
    canvas.height = 80;
    const g = canvas.getContext('2d');
    g.fillStyle = '#d33';
    g.fillRect(0, 0, 120, 80);
    g.fillStyle = '#33d';
    g.fillRect(80, 50, 40, 30);
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'square.png', { type: 'image/png' }));
    const editor = document.querySelector('.vn-editor-content .ProseMirror');
    editor.focus();
    editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
}

const drawn = (page) => page.locator('.vn-editor-content img.vn-image');

test('a pasted picture is kept, drawn after a reload, and saved as a copy', async () => {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 840 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(ctx.serve.url);
  await enterNotes(page);
  await page.keyboard.press('Alt+N');
  await page.getByTestId('note-title').fill('Holiday pictures');
  await page.locator('.vn-editor-content .ProseMirror').click();
  await pastePicture(page);
  await drawn(page).waitFor();
  assert.match(await drawn(page).getAttribute('src'), /^blob:/);
  await page.evaluate(() => window.dispatchEvent(new Event('vn:flush')));
  await page.waitForTimeout(800);

  await page.reload();
  await enterNotes(page);
  await page.locator('.note-card').filter({ hasText: 'Holiday pictures' }).first().click();
  await drawn(page).waitFor();
  const size = await drawn(page).evaluate((img) => new Promise((done) => {
    const check = () => (img.complete && img.naturalWidth ? done([img.naturalWidth, img.naturalHeight]) : setTimeout(check, 50));
    check();
  }));
  assert.deepEqual(size, [120, 80]);
  await page.screenshot({ path: join(artifacts, 'attachments-note.png') });

  const download = page.waitForEvent('download');
  await drawn(page).click({ button: 'right' });
  await page.getByTestId('file-menu').waitFor();
  await page.getByRole('menuitem', { name: 'Save a copy to computer' }).click();
  const saved = await download;
  assert.match(saved.suggestedFilename(), /^attachment\.(png|webp)$/);
  const bytes = readFileSync(await saved.path());
  assert.ok(bytes.length > 20);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the storage dialog offers where new files go', async () => {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 840 } });
  await page.goto(ctx.serve.url);
  await enterNotes(page);
  await page.getByTestId('open-storage').click();
  const dialog = page.getByTestId('storage-dialog');
  await dialog.waitFor();
  await dialog.getByText('This computer').click();
  await dialog.getByText('Choose folder…').click();
  // A browser tab has no folder dialog: the path is typed instead.
  await dialog.getByRole('textbox', { name: 'Folder path' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'attachments-storage-dialog.png') });
  const target = await page.evaluate(async () => {
    const r = await fetch('/__verdalis/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ op: 'attachments.fileTarget', args: [] }),
    });
    return (await r.json()).result;
  });
  assert.equal(target, 'local');
  await page.close();
});
