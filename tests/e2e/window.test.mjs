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
    // The page loaded, and called the host through the message handler.
    await waitForLine(window.stderr, /bridge: NoteWindowInfo/, 60000);
    window.stderr.resume();

    assert.equal(await launchAgain(profile.dir, ['verdalis://callback?code=WIN&state=S2']), 0);
    await sleep(1500); // let the page paint the event before the picture is taken

    const shot = join(artifacts, 'window-start-page.png');
    rmSync(shot, { force: true });
    execFileSync('import', ['-window', 'root', shot]);
    assert.ok(existsSync(shot));
    const spread = Number(execFileSync('convert', [shot, '-format', '%[fx:standard_deviation]', 'info:']).toString());
    assert.ok(spread > 0.01, `the screenshot shows something (spread ${spread})`);
    // Unstyled, the page draws default black text on the window's dark background; its stylesheet
    // makes either the text or the background light.
    const brightest = Number(execFileSync('convert', [shot, '-format', '%[fx:maxima]', 'info:']).toString());
    assert.ok(brightest > 0.6, `the page's stylesheet applies (brightest ${brightest})`);
    assert.ok(windowHasIcon('Verdalis'), 'the window carries the application icon');

    assert.equal(await stop(window), 0, 'the window closes cleanly on SIGTERM');
  } finally {
    if (window.exitCode === null) {
      window.kill('SIGKILL');
      await exitOf(window);
    }
    profile.remove();
  }
});

// Whether the named top-level window carries an icon. No window manager runs under Xvfb, so the
// window is found in the root's tree by its title, and GTK hands the icon over as the classic icon
// pixmap of the window's hints rather than as _NET_WM_ICON, which it sets only for window managers
// that ask for it.
function windowHasIcon(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree']).toString();
  const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)"/gm)].filter((m) => m[2] === title).map((m) => m[1]);
  return ids.some((id) => {
    const hints = execFileSync('xprop', ['-id', id, 'WM_HINTS', '_NET_WM_ICON']).toString();
    return /bitmap id # to use for icon: 0x[0-9a-f]+/.test(hints) || /_NET_WM_ICON\(CARDINAL\)/.test(hints);
  });
}
