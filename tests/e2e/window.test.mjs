// The desktop window under Xvfb: it starts, its page reaches the host through WebKit's message
// handler, a second launch hands over a sign-in link instead of opening a window, and a
// screenshot is kept in test-artifacts/.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifacts, bin, exitOf, launchAgain, stop, tempProfile, waitForLine } from './verdalis.mjs';

test('a window opens, shows the start page and takes over second launches', async () => {
  assert.ok(process.env.DISPLAY, 'run under xvfb-run');
  const profile = tempProfile();
  const env = { ...process.env, VERDALIS_LOG_BRIDGE: '1' };
  const window = spawn(bin, ['--profile', profile.dir], { stdio: ['ignore', 'ignore', 'pipe'], env });
  try {
    // The page loaded, and called the core through the message handler.
    await waitForLine(window.stderr, /bridge: core\.ping/, 60000);
    window.stderr.resume();

    assert.equal(await launchAgain(profile.dir, ['verdalis://callback?code=WIN&state=S2']), 0);
    await sleep(1500); // let the page paint the event before the picture is taken

    const shot = join(artifacts, 'window-start-page.png');
    rmSync(shot, { force: true });
    execFileSync('import', ['-window', 'root', shot]);
    assert.ok(existsSync(shot));
    const spread = Number(execFileSync('convert', [shot, '-format', '%[fx:standard_deviation]', 'info:']).toString());
    assert.ok(spread > 0.01, `the screenshot shows something (spread ${spread})`);

    assert.equal(await stop(window), 0, 'the window closes cleanly on SIGTERM');
  } finally {
    if (window.exitCode === null) {
      window.kill('SIGKILL');
      await exitOf(window);
    }
    profile.remove();
  }
});
