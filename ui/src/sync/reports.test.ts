import { describe, expect, it } from 'vitest';
import { reportToSync } from './reports';

// A window and a document with just the events the reports listen to.
function fakePage(onLine: boolean) {
  const listeners = new Map<string, () => void>();
  const events = {
    addEventListener: (name: string, fn: () => void) => listeners.set(name, fn),
    removeEventListener: (name: string) => listeners.delete(name),
  };
  const target = { ...events, navigator: { onLine } } as never as Parameters<typeof reportToSync>[1] & { navigator: { onLine: boolean } };
  const page = { ...events, visibilityState: 'visible' } as never as Parameters<typeof reportToSync>[2] & { visibilityState: string };
  return { target, page, fire: (name: string) => listeners.get(name)?.(), listeners };
}

describe('reportToSync', () => {
  it('tells the core about the network and the window, from a start offline to the stop', async () => {
    const calls: [string, boolean][] = [];
    const host = { call: (async (op: string, value: boolean) => void calls.push([op, value])) as never };
    const { target, page, fire, listeners } = fakePage(false);
    const stop = reportToSync(host, target, page);
    target.navigator.onLine = true;
    fire('online');
    page.visibilityState = 'hidden';
    fire('visibilitychange');
    stop();
    expect(calls).toEqual([
      ['sync.setOnline', false],
      ['sync.setOnline', true],
      ['sync.setVisible', false],
    ]);
    expect(listeners.size).toBe(0);
  });

  it('ignores the refusal of a window without a signed-in session', async () => {
    const host = { call: (async () => Promise.reject(Object.assign(new Error('sync is off'), { code: 'no_sync' }))) as never };
    const { target, page, fire } = fakePage(false);
    const stop = reportToSync(host, target, page);
    fire('offline');
    await Promise.resolve();
    stop();
  });
});
