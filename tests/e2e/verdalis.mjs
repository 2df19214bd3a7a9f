// Starting the program for end-to-end tests: throw-away profiles, `serve` with its address read
// from the first line of output, second launches, and waiting for log lines.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';

// Debian's Chromium, headless, with nothing reaching out to the network on its own.
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Playwright gives every launch a fresh, temporary user-data-dir.
export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

export const bin = process.env.VERDALIS_BIN;
if (!bin) throw new Error('VERDALIS_BIN must name the built program (ctest sets it)');

export const artifacts = process.env.VERDALIS_ARTIFACTS ?? join(process.cwd(), 'test-artifacts');
mkdirSync(artifacts, { recursive: true });

export function tempProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'verdalis-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Resolves with the first line a stream prints that matches, or rejects after the timeout.
export function waitForLine(stream, pattern, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => {
      lines.close();
      reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms`));
    }, timeoutMs);
    lines.on('line', (line) => {
      if (pattern.test(line)) {
        clearTimeout(timer);
        lines.close();
        resolve(line);
      }
    });
  });
}

export function exitOf(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode ?? child.signalCode);
    else child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

// `verdalis serve` on a fresh port; resolves once it printed its address.
export async function startServe(profile, env = {}) {
  const child = spawn(bin, ['serve', '--profile', profile], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ...env },
  });
  const url = await waitForLine(child.stdout, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
  return { child, url };
}

// A plain second launch; resolves with its exit status.
export function launchAgain(profile, args, env = {}) {
  const child = spawn(bin, ['--profile', profile, ...args], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  return exitOf(child);
}

export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  child.kill('SIGTERM');
  return exitOf(child);
}

// For a test file that drives one `verdalis serve` on a fresh profile from one browser: both
// start before its first test and stop after its last; `serve` must stop cleanly.
export function serveWithBrowser() {
  const ctx = { profile: null, serve: null, browser: null };
  before(async () => {
    ctx.profile = tempProfile();
    ctx.serve = await startServe(ctx.profile.dir);
    ctx.browser = await launchChromium();
  });
  after(async () => {
    await ctx.browser?.close();
    const status = ctx.serve ? await stop(ctx.serve.child) : 0;
    ctx.profile?.remove();
    if (status !== 0) throw new Error(`serve ended with ${status} on SIGTERM`);
  });
  return ctx;
}
