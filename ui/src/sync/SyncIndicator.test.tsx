import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The core's answers to sync.state, one per read; the last one repeats.
const answers: unknown[] = [];
const calls: string[] = [];
vi.mock('../host/adapter', () => ({
  hostAdapter: async () => ({
    available: true,
    EventsOn: () => () => undefined,
    call: async (op: string) => {
      calls.push(op);
      return answers.length > 1 ? answers.shift() : answers[0];
    },
  }),
}));
const { SyncIndicator } = await import('./SyncIndicator');

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  calls.length = 0;
  answers.length = 0;
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const idle = { status: 'idle', lastSyncAt: null, lastError: null, pending: 0, online: true, quotaRejected: 0, conflictCopies: 0 };

describe('SyncIndicator', () => {
  it.each([null, undefined])('shows the signed-out dot for a %s state and reads it only once', async (answer) => {
    answers.push(answer);
    act(() => root.render(<SyncIndicator />));
    await settle(3000);
    const dot = container.querySelector('.sync-indicator');
    expect(dot?.tagName).toBe('SPAN');
    expect(dot?.getAttribute('data-state')).toBe('local');
    expect(calls).toEqual(['sync.state']);
  });

  it('signed in, follows the pending count an edit makes and raises the offline toast once', async () => {
    answers.push(idle, { ...idle, pending: 2 }, { ...idle, pending: 2, online: false });
    const toasts: string[] = [];
    act(() => root.render(<SyncIndicator onToast={(t) => toasts.push(t.id)} />));
    await settle();
    expect(container.querySelector('button.sync-indicator')?.getAttribute('data-state')).toBe('ok');
    await settle(1000);
    expect(container.querySelector('button.sync-indicator')?.getAttribute('data-state')).toBe('pend');
    await settle(2000);
    expect(container.querySelector('button.sync-indicator')?.getAttribute('data-state')).toBe('off');
    expect(toasts).toEqual(['vn-offline']);
  });
});
