import { describe, expect, it, vi } from 'vitest';
import { createHostAdapterGetter, type AdapterDeps } from './adapter';
import { createWebFallback } from './fallback';
import type { NativeShell } from './native';
import { HostError } from './types';

// A window stand-in with the parts the adapter touches.
function fakeWindow(search = '', extra: Record<string, unknown> = {}) {
  const open = vi.fn();
  const win = {
    location: { pathname: '/index.html', search },
    navigator: { platform: 'Linux x86_64' },
    open,
    ...extra,
  } as unknown as AdapterDeps['win'];
  return { win, open };
}

describe('web fallback', () => {
  it('answers every operation without a host', async () => {
    const { win, open } = fakeWindow();
    const host = createWebFallback(win);
    const empty = { native: '', ui: '', staged: '', ready: false, source: 'embedded' };
    expect(host.available).toBe(false);
    const answers: Array<[string, Promise<unknown>, unknown]> = [
      ['AuthRedirectURL', host.AuthRedirectURL(), 'http://127.0.0.1:52847/callback'],
      ['StartAuthListener', host.StartAuthListener(), 'http://127.0.0.1:52847/callback'],
      ['Platform', host.Platform(), 'linux x86_64'],
      ['OtaReady', host.OtaReady(), undefined],
      ['OtaApplyNow', host.OtaApplyNow(), undefined],
      ['OtaStatus', host.OtaStatus(), empty],
      ['OtaCheckNow', host.OtaCheckNow(), empty],
      ['SaveLocalFile', host.SaveLocalFile('w', 'f', 'AA=='), undefined],
      ['ReadLocalFile', host.ReadLocalFile('w', 'f'), ''],
      ['DeleteLocalFile', host.DeleteLocalFile('w', 'f'), undefined],
      ['LocalFileExists', host.LocalFileExists('w', 'f'), false],
      ['FilesDir', host.FilesDir(), ''],
      ['SetFilesDir', host.SetFilesDir('/x'), undefined],
      ['PickFilesDir', host.PickFilesDir(), ''],
      ['SaveFileCopy', host.SaveFileCopy('a.txt', 'AA=='), undefined],
      ['BiometricsInfo', host.BiometricsInfo(), { available: false, kind: '' }],
      ['BiometricsHas', host.BiometricsHas('a'), false],
      ['BiometricsStore', host.BiometricsStore('a', 'k', 'p'), undefined],
      ['BiometricsLoad', host.BiometricsLoad('a', 'p'), ''],
      ['BiometricsDelete', host.BiometricsDelete('a'), undefined],
      ['BiometricsDeleteUser', host.BiometricsDeleteUser('u'), undefined],
      ['NoteWindowInfo', host.NoteWindowInfo(), {}],
    ];
    for (const [name, answer, expected] of answers) expect(await answer, name).toEqual(expected);
    const off = host.EventsOn('auth-callback', () => undefined);
    expect(off()).toBeUndefined();
    expect(open).not.toHaveBeenCalled();
    await expect(host.call('core.ping', 'x')).rejects.toBeInstanceOf(HostError);
  });

  it('opens links and notes in new tabs without an opener', async () => {
    const { win, open } = fakeWindow();
    const host = createWebFallback(win);
    await host.OpenInBrowser('https://example.com');
    await host.OpenNoteWindow('n1', '');
    await host.OpenNoteWindow('n1', 'w1');
    expect(open.mock.calls).toEqual([
      ['https://example.com', '_blank', 'noopener'],
      ['/index.html?note=n1', '_blank', 'noopener'],
      ['/index.html?note=n1&ws=w1', '_blank', 'noopener'],
    ]);
  });

  it('reads the note of a tab opened that way from its own query', async () => {
    expect(await createWebFallback(fakeWindow('?note=n1').win).NoteWindowInfo()).toEqual({ note: 'n1', workspace: '' });
    expect(await createWebFallback(fakeWindow('?note=n1&ws=w1').win).NoteWindowInfo()).toEqual({
      note: 'n1',
      workspace: 'w1',
    });
    expect(await createWebFallback(fakeWindow('?ws=w1').win).NoteWindowInfo()).toEqual({});
  });
});

describe('choosing the adapter', () => {
  it('prefers an available native shell, forwarding only what it offers', async () => {
    const shell: NativeShell = {
      available: true,
      call: vi.fn(async (op: string) => `native ${op}`),
      EventsOn: vi.fn(() => () => undefined),
    };
    const loadRuntime = vi.fn();
    const { win } = fakeWindow('', { verdalisNative: shell });
    const get = createHostAdapterGetter({ win, loadRuntime });
    const host = await get();
    expect(host.available).toBe(true);
    expect(await host.Platform()).toBe('native Platform');
    expect(await host.BiometricsHas('acc')).toBe('native BiometricsHas');
    expect(shell.call).toHaveBeenCalledWith('BiometricsHas', ['acc']);
    expect(await host.OtaStatus()).toMatchObject({ source: 'embedded' }); // answered locally
    expect(await host.LocalFileExists('w', 'f')).toBe(false);
    expect(() => host.EventsOff('auth-callback')).not.toThrow(); // the shell has no EventsOff
    expect(loadRuntime).not.toHaveBeenCalled();
    expect(await get()).toBe(host); // chosen once
  });

  it('skips a native shell that is not available, and falls back when the runtime cannot load', async () => {
    const { win } = fakeWindow('', { verdalisNative: { available: false } });
    const loadRuntime = vi.fn(async () => {
      throw new Error('404');
    });
    const host = await createHostAdapterGetter({ win, loadRuntime })();
    expect(loadRuntime).toHaveBeenCalledTimes(1);
    expect(host.available).toBe(false);
    expect(await host.StartAuthListener()).toBe('http://127.0.0.1:52847/callback');
  });

  it('talks to the desktop host through its message handler, events included', async () => {
    const posted: string[] = [];
    const webkit = {
      messageHandlers: {
        verdalis: {
          postMessage: async (message: string) => {
            posted.push(message);
            const { op } = JSON.parse(message) as { op: string };
            if (op === 'OpenNoteWindow') return JSON.stringify({ ok: false, error: { code: 'host', message: 'bad note id' } });
            return JSON.stringify({ ok: true, result: 'linux' });
          },
        },
      },
    };
    const { win } = fakeWindow('', { webkit });
    const host = await createHostAdapterGetter({ win, loadRuntime: async () => ({ transport: 'webkit' }) })();
    expect(host.available).toBe(true);
    expect(await host.Platform()).toBe('linux');
    await expect(host.OpenNoteWindow('x', '')).rejects.toThrow('bad note id');
    expect(posted).toEqual([
      JSON.stringify({ op: 'Platform', args: [] }),
      JSON.stringify({ op: 'OpenNoteWindow', args: ['x', ''] }),
    ]);

    const receive = (win as unknown as { __verdalisReceive: (m: string) => void }).__verdalisReceive;
    const seen: unknown[] = [];
    const off = host.EventsOn('auth-callback', (p) => seen.push(p));
    host.EventsOn('core:pong', (p) => seen.push(p));
    receive(JSON.stringify({ name: 'auth-callback', payload: { code: '1' } }));
    off();
    receive(JSON.stringify({ name: 'auth-callback', payload: { code: '2' } }));
    receive('not json');
    receive(JSON.stringify({ name: 'core:pong', payload: { text: 'x' } }));
    host.EventsOff('core:pong');
    receive(JSON.stringify({ name: 'core:pong', payload: { text: 'y' } }));
    expect(seen).toEqual([{ code: '1' }, { text: 'x' }]);
  });
});
