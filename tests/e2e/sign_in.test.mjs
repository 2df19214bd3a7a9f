// Signing in for real: `verdalis serve` on a profile configured for a local verdalis-server over
// PostgreSQL, the sign-in screen, the server's identity page in a second browser page (standing
// in for the user's browser), its redirect to the program's loopback listener on
// 127.0.0.1:52847, and the main window of the account's workspace with its sync indicator. A
// restart on the same profile comes back signed in. The backend must start: without it the test
// fails.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { join } from 'node:path';
import { configureProfile, startBackend } from './backend.mjs';
import { artifacts, launchChromium, startServe, stop, tempProfile } from './verdalis.mjs';

const ctx = { backend: null, profile: null, serve: null, browser: null };

before(async () => {
  ctx.backend = await startBackend();
  ctx.profile = tempProfile();
  configureProfile(ctx.profile.dir, ctx.backend);
  ctx.serve = await startServe(ctx.profile.dir);
  ctx.browser = await launchChromium();
});

after(async () => {
  await ctx.browser?.close();
  const status = ctx.serve ? await stop(ctx.serve.child) : 0;
  await ctx.backend?.stop();
  ctx.profile?.remove();
  if (status !== 0) throw new Error(`serve ended with ${status} on SIGTERM`);
});

// The window's page, with the desktop's "open in the browser" taken over by the test: the
// addresses the page hands to OpenInBrowser are collected instead of opened.
async function openWindow(url) {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 840 } });
  const problems = [];
  const opened = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.route('**/__verdalis/call', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.op !== 'OpenInBrowser') return route.continue();
    opened.push(body.args[0]);
    return route.fulfill({ json: { ok: true, result: null } });
  });
  await page.goto(url);
  return { page, problems, opened };
}

// The main window, signed in: the list, and the sync indicator once a run has succeeded
// (before the first one it says "Not synced yet").
async function signedInWindow(page) {
  await page.getByTestId('list-count').waitFor();
  const indicator = page.locator('button.sync-indicator[data-state="ok"][title^="Synced "]');
  await indicator.waitFor({ timeout: 20000 });
  assert.match(await indicator.getAttribute('title'), /^Synced .* · Sync now$/);
}

test('signs in through the browser, opens the account’s workspace, and stays signed in after a restart', async () => {
  const { page, problems, opened } = await openWindow(ctx.serve.url);
  await page.getByRole('button', { name: 'Continue with Google' }).click();
  await page.getByText('Finish signing in with Google, then return here.').waitFor();

  assert.equal(opened.length, 1);
  const authorize = new URL(opened[0]);
  assert.equal(authorize.origin + authorize.pathname, `${ctx.backend.url}/auth/v1/authorize`);
  assert.equal(authorize.searchParams.get('redirect_to'), 'http://127.0.0.1:52847/callback');
  assert.equal(authorize.searchParams.get('code_challenge_method')?.toLowerCase(), 's256');

  // The user's browser: the backend's identity page, then back to the program's listener.
  const browserTab = await ctx.browser.newPage();
  await browserTab.goto(authorize.href);
  await browserTab.getByLabel('E-mail').fill(`e2e-${Date.now()}@example.test`);
  await browserTab.getByLabel('Password').fill('correct horse battery');
  await browserTab.getByRole('button', { name: 'Create account' }).click();
  await browserTab.getByRole('heading', { name: 'Signed in to Verdalis' }).waitFor();
  assert.match(browserTab.url(), /^http:\/\/127\.0\.0\.1:52847\/callback\?code=/);
  await browserTab.close();

  // The window follows on its own: the new account's workspace, synced.
  await signedInWindow(page);
  await page.getByRole('button', { name: /^New note Alt\+N$/ }).click();
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Title');
  await page.keyboard.type('Written while signed in');
  await page.getByRole('option', { name: /Written while signed in/ }).waitFor();
  // The note goes up by itself a moment after typing stops: nothing is left pending.
  await page.waitForFunction(async () => {
    const answer = await fetch('/__verdalis/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ op: 'sync.state', args: [] }),
    });
    const { result } = await answer.json();
    return result?.pending === 0 && result.status === 'idle';
  }, undefined, { polling: 500, timeout: 20000 });
  await page.locator('button.sync-indicator[data-state="ok"]').waitFor({ timeout: 5000 });
  await page.screenshot({ path: join(artifacts, 'main-window-signed-in.png') });
  assert.deepEqual(problems, []);
  await page.close();

  // A restart on the same profile restores the saved session: no sign-in screen.
  assert.equal(await stop(ctx.serve.child), 0);
  ctx.serve = await startServe(ctx.profile.dir);
  const again = await openWindow(ctx.serve.url);
  await signedInWindow(again.page);
  await again.page.getByRole('option', { name: /Written while signed in/ }).waitFor();
  assert.equal(await again.page.getByRole('button', { name: 'Continue with Google' }).count(), 0);
  assert.deepEqual(again.opened, []);
  assert.deepEqual(again.problems, []);
  await again.page.close();
});
