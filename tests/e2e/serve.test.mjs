// A real browser (Debian's Chromium, headless) opens `verdalis serve`: the page loads under its
// Content-Security-Policy, calls the host and the core, and receives events.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { join } from 'node:path';
import { artifacts, launchAgain, launchChromium, startServe, stop, tempProfile } from './verdalis.mjs';

let browser;
let profile;
let serve;

before(async () => {
  profile = tempProfile();
  serve = await startServe(profile.dir);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (serve) assert.equal(await stop(serve.child), 0, 'serve stops cleanly on SIGTERM');
  profile?.remove();
});

test('the start page reaches the host and the core, and receives their events', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(e.message));

  await page.goto(serve.url);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
  // The connection check lives on the diagnostics screen; the session cookie carries access.
  await page.goto(new URL('/?diagnostics', serve.url).href);
  await page.getByTestId('host').filter({ hasText: 'connected' }).waitFor();
  await page.getByTestId('platform').filter({ hasText: 'linux' }).waitFor();
  await page.getByTestId('pong').filter({ hasText: 'hello (core ' }).waitFor();
  await page.getByTestId('pong-event').filter({ hasText: 'hello' }).waitFor();

  // A sign-in link handed to a second launch arrives here as an event.
  assert.equal(await launchAgain(profile.dir, ['verdalis://callback?code=E2E&state=S1']), 0);
  await page.getByTestId('auth-event').filter({ hasText: 'code E2E, state S1' }).waitFor();

  // A reload keeps working through the session cookie.
  await page.reload();
  await page.getByTestId('pong-event').filter({ hasText: 'hello' }).waitFor();

  await page.screenshot({ path: join(artifacts, 'serve-start-page.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a page of another origin cannot use the bridge', async () => {
  const page = await browser.newPage();
  await page.goto('about:blank');
  const port = new URL(serve.url).port;
  const token = new URL(serve.url).searchParams.get('token');
  // Even knowing the token, a foreign page is refused (its Origin gives it away).
  const status = await page.evaluate(
    async ({ port, token }) => {
      try {
        const r = await fetch(`http://127.0.0.1:${port}/__verdalis/call`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Verdalis-Token': token },
          body: JSON.stringify({ op: 'Platform', args: [] }),
        });
        return r.status;
      } catch {
        return 'blocked';
      }
    },
    { port, token },
  );
  assert.ok(status === 'blocked' || status === 403, `got ${status}`);
  await page.close();
});

test('without the token the page is not served', async () => {
  const page = await browser.newPage();
  const response = await page.goto(serve.url.replace(/\?token=.*/, ''));
  assert.equal(response.status(), 401);
  await page.close();
});
