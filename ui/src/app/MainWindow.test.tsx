import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { HostAdapter } from '../host/types';
import { useMount } from '../testing/mount';
import { MainWindow, type SignedInAccount } from './MainWindow';
import { NO_COUNTS } from './useWorkspace';

// An empty workspace; every call is recorded in order.
function emptyHost(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const calls: string[] = [];
  const defaults: Record<string, () => unknown> = {
    'repo.counts': () => NO_COUNTS,
    'repo.listNotebooks': () => [],
    'repo.listTags': () => [],
    'repo.listNotes': () => [],
    'quota.state': () => null,
  };
  const host = {
    available: true,
    call: vi.fn(async (op: string, ...args: unknown[]) => {
      calls.push(op);
      return (answers[op] ?? defaults[op])?.(...args) ?? null;
    }),
    EventsOn: () => () => undefined,
    EventsOff: () => undefined,
    OpenNoteWindow: vi.fn(async () => undefined),
    OpenInBrowser: vi.fn(async () => undefined),
  };
  return { host: host as unknown as HostAdapter, calls };
}

const mount = useMount();

// A click and whatever it started (sign-out lets a timer pass before it counts changes).
async function click(target: Element | null) {
  await act(async () => {
    (target as HTMLElement).click();
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
}

const dialog = () => document.querySelector('[data-testid="confirm-dialog"]');
const buttonNamed = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;

describe('signing out', () => {
  test.each([
    [1, '1 change hasn’t synced yet and will be lost. Sign out anyway?'],
    [3, '3 changes haven’t synced yet and will be lost. Sign out anyway?'],
  ])('with %i unsynced changes asks first, then discards them when confirmed', async (count, question) => {
    const { host, calls } = emptyHost();
    const signOut = vi.fn<SignedInAccount['signOut']>(async (discard) => (discard ? 'done' : { confirm: count }));
    await mount.render(<MainWindow host={host} signedIn account={{ email: 'ana@example.org', signOut }} />);

    await click(mount.el.querySelector('[data-testid="sign-out"]'));
    // What was typed last is stored before the changes are counted.
    expect(calls).toContain('repo.settle');
    expect(signOut.mock.calls).toEqual([[false]]);
    expect(dialog()?.textContent).toContain(question);

    await click(buttonNamed('Sign out anyway'));
    expect(signOut.mock.calls).toEqual([[false], [true]]);
    expect(dialog()).toBeNull();
  });

  test('cancelling keeps the account and its changes', async () => {
    const { host } = emptyHost();
    const signOut = vi.fn<SignedInAccount['signOut']>(async () => ({ confirm: 2 }));
    await mount.render(<MainWindow host={host} signedIn account={{ email: 'ana@example.org', signOut }} />);
    await click(mount.el.querySelector('[data-testid="sign-out"]'));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(dialog()).toBeNull();
    expect(signOut.mock.calls).toEqual([[false]]);
  });

  test('a failure is told, not swallowed', async () => {
    const { host } = emptyHost();
    const signOut = vi.fn<SignedInAccount['signOut']>(async () => {
      throw new Error('network down');
    });
    await mount.render(<MainWindow host={host} signedIn account={{ email: 'ana@example.org', signOut }} />);
    await click(mount.el.querySelector('[data-testid="sign-out"]'));
    expect(mount.el.querySelector('[role="status"].toast')?.textContent).toContain('network down');
  });
});
