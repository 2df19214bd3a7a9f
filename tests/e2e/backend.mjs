// The reference backend for end-to-end tests: a private PostgreSQL cluster (scripts/pg.sh) and a
// verdalis-server on loopback, both on free ports, both gone after the test file. Anything that
// does not start throws, so a test that needs them fails instead of passing without them.
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import { exitOf, launchChromium, startServe, stop, tempProfile, waitForLine } from './verdalis.mjs';

const run = promisify(execFile);
const pgScript = resolve(import.meta.dirname, '../../scripts/pg.sh');

export const serverBin = process.env.VERDALIS_SERVER_BIN;

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

/** Starts PostgreSQL and the server; `stop()` ends both and removes their files. */
export async function startBackend() {
  if (!serverBin) throw new Error('VERDALIS_SERVER_BIN must name the built verdalis-server (ctest sets it)');
  // pg.sh hands the folder to the cluster's own user, so it sits directly in the open temp
  // folder rather than inside one closed to that user.
  const folder = tempProfile();
  const pg = folder.dir;
  let server = null;
  const stopAll = async () => {
    if (server) await stop(server);
    await run(pgScript, ['stop', pg]).catch(() => undefined);
    folder.remove();
  };
  try {
    const { stdout } = await run(pgScript, ['start', pg, String(await freePort())], {
      env: { ...process.env, VERDALIS_PG_FAST: '1' },
    });
    const conninfo = stdout.trim().split('\n').pop();
    if (!conninfo?.startsWith('host=')) throw new Error(`pg.sh start printed no connection string: ${stdout}`);
    const anonKey = randomBytes(24).toString('base64url');
    server = spawn(serverBin, ['serve', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        ...process.env,
        VERDALIS_DATABASE_URL: conninfo,
        VERDALIS_JWT_SECRET: randomBytes(48).toString('base64url'),
        VERDALIS_ANON_KEY: anonKey,
      },
    });
    const ended = exitOf(server).then((status) => Promise.reject(new Error(`verdalis-server ended with ${status}`)));
    ended.catch(() => undefined); // only the race below cares, and only before it listens
    const line = await Promise.race([waitForLine(server.stdout, /listening on http:\/\//, 60000), ended]);
    server.stdout.resume(); // whatever it prints later must never fill the pipe and stall it
    const url = line.slice(line.indexOf('http://'));
    return { url, anonKey, stop: stopAll };
  } catch (e) {
    await stopAll();
    throw e;
  }
}

/** Points a profile at the backend, as a deployment's backend.json does. */
export function configureProfile(profileDir, backend) {
  writeFileSync(join(profileDir, 'backend.json'), JSON.stringify({ url: backend.url, anonKey: backend.anonKey, serviceOrigin: backend.url }));
}

/**
 * The window's page, with the desktop's "open in the browser" taken over by the test: the
 * addresses the page hands to OpenInBrowser are collected in `opened` instead of opened.
 */
export async function openWindow(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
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

/**
 * Creates an account on the backend's identity page in a tab of its own, as the user's browser
 * would after the window's "Continue with Google"; the window then finishes signing in alone.
 * Answers the address the window asked the browser to open.
 */
export async function signInNewAccount(browser, { page, opened }) {
  await page.getByRole('button', { name: 'Continue with Google' }).click();
  await page.getByText('Finish signing in with Google, then return here.').waitFor();
  const authorize = new URL(opened[opened.length - 1]);
  const browserTab = await browser.newPage();
  await browserTab.goto(authorize.href);
  await browserTab.getByLabel('E-mail').fill(`e2e-${Date.now()}@example.test`);
  await browserTab.getByLabel('Password').fill('correct horse battery');
  await browserTab.getByRole('button', { name: 'Create account' }).click();
  await browserTab.getByRole('heading', { name: 'Signed in to Verdalis' }).waitFor();
  const landed = browserTab.url();
  await browserTab.close();
  return { authorize, landed };
}

/**
 * For a test file that drives `verdalis serve` on a fresh profile configured for the reference
 * backend, from one browser: all of it starts before the first test and stops after the last;
 * `serve` must stop cleanly. `ctx.serve` may be replaced by a restart.
 */
export function serveWithBackend() {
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
  return ctx;
}
