import { describe, expect, it } from 'vitest';
import { describeSync, syncToasts, type SyncStateView, type ToastMemory } from './indicator';

// Keys and variables come back as text, so each case shows exactly what was composed.
const t = (key: string, vars?: Record<string, string | number>) =>
  vars ? `${key}(${Object.values(vars).join(',')})` : key;
const when = (ms: number) => `at ${ms}`;
const base: SyncStateView = { status: 'idle', lastSyncAt: null, lastError: null, pending: 0, online: true, conflictCopies: 0 };

describe('describeSync', () => {
  it.each<[string, Partial<SyncStateView> | null, string, string]>([
    ['signed out', null, 'local', 'sync.local — sync.localHint'],
    ['running wins over everything', { status: 'syncing', online: false, pending: 3 }, 'busy', 'sync.syncing · sync.now'],
    ['offline flag', { online: false }, 'off', 'sync.offline · sync.now'],
    ['offline with pending rows', { status: 'offline', pending: 2 }, 'off', 'sync.offline · sync.pending(2) · sync.now'],
    ['error with its message', { status: 'error', lastError: 'boom' }, 'err', 'sync.error (boom) · sync.now'],
    ['error without message', { status: 'error' }, 'err', 'sync.error · sync.now'],
    ['pending', { pending: 5 }, 'pend', 'sync.pending(5) · sync.now'],
    ['synced', { lastSyncAt: 42 }, 'ok', 'sync.synced(at 42) · sync.now'],
    ['never synced', {}, 'ok', 'sync.never · sync.now'],
  ])('%s', (_name, patch, state, text) => {
    const got = describeSync(patch === null ? null : { ...base, ...patch }, t, when);
    expect(got.state).toBe(state);
    expect(got.text).toBe(text);
    expect(got.button).toBe(patch !== null);
  });
});

describe('syncToasts', () => {
  it('announces going offline and coming back once each, and each new conflict count', () => {
    const memory: ToastMemory = { offline: false, conflictCopies: 0 };
    const texts = (s: Partial<SyncStateView>) => syncToasts({ ...base, ...s }, memory, t).map((x) => `${x.id}:${x.text}`);
    expect(texts({ online: false })).toEqual(['vn-offline:sync.offlineToast']);
    expect(texts({ status: 'offline' })).toEqual([]);
    expect(texts({})).toEqual(['vn-offline:sync.backOnline']);
    expect(texts({ conflictCopies: 1 })).toEqual(['vn-conflict:sync.conflict']);
    expect(texts({ conflictCopies: 1 })).toEqual([]);
    expect(texts({ conflictCopies: 3 })).toEqual(['vn-conflict:sync.conflicts(3)']);
    expect(texts({ conflictCopies: 0 })).toEqual([]);
    expect(texts({ conflictCopies: 3 })).toEqual(['vn-conflict:sync.conflicts(3)']);
  });
});
