// Signing in for real: `verdalis serve` on a profile configured for a local verdalis-server over
// PostgreSQL, the sign-in screen, the server's identity page in a second browser page (standing
// in for the user's browser), its redirect to the program's loopback listener on
// 127.0.0.1:52847, and the main window of the account's workspace with its sync indicator. A
// restart on the same profile comes back signed in. The backend must start: without it the test
// fails.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { openWindow, serveWithBackend, signInNewAccount } from './backend.mjs';
import { artifacts, startServe, stop } from './verdalis.mjs';

const ctx = serveWithBackend();

// The main window, signed in: the list, and the sync indicator once a run has succeeded
// (before the first one it says "Not synced yet").
async function signedInWindow(page) {
  await page.getByTestId('list-count').waitFor();
  const indicator = page.locator('button.sync-indicator[data-state="ok"][title^="Synced "]');
  await indicator.waitFor({ timeout: 20000 });
  assert.match(await indicator.getAttribute('title'), /^Synced .* · Sync now$/);
}

test('signs in through the browser, opens the account’s workspace, and stays signed in after a restart', async () => {
  const window = await openWindow(ctx.browser, ctx.serve.url);
  const { page, problems, opened } = window;
  // The user's browser: the backend's identity page, then back to the program's listener.
  const { authorize, landed } = await signInNewAccount(ctx.browser, window);
  assert.equal(opened.length, 1);
  assert.equal(authorize.origin + authorize.pathname, `${ctx.backend.url}/auth/v1/authorize`);
  assert.equal(authorize.searchParams.get('redirect_to'), 'http://127.0.0.1:52847/callback');
  assert.equal(authorize.searchParams.get('code_challenge_method')?.toLowerCase(), 's256');
  assert.match(landed, /^http:\/\/127\.0\.0\.1:52847\/callback\?code=/);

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
  const again = await openWindow(ctx.browser, ctx.serve.url);
  await signedInWindow(again.page);
  await again.page.getByRole('option', { name: /Written while signed in/ }).waitFor();
  assert.equal(await again.page.getByRole('button', { name: 'Continue with Google' }).count(), 0);
  assert.deepEqual(again.opened, []);
  assert.deepEqual(again.problems, []);
  await again.page.close();
});
