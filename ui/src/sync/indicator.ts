// What the side bar's sync button says and how it looks, from the core's sync state. Pure, so
// every row of the table below is checked without a window.
import type { Translate } from '../i18n/i18n';

export interface SyncStateView {
  status: 'idle' | 'syncing' | 'locked' | 'error' | 'offline';
  lastSyncAt: number | null;
  lastError: string | null;
  pending: number;
  online: boolean;
  conflictCopies: number;
}

export type IndicatorState = 'local' | 'busy' | 'off' | 'err' | 'pend' | 'ok';

export interface Indicator {
  state: IndicatorState;
  /** The tooltip; the signed-out mode's is not a button and has no "Sync now". */
  text: string;
  button: boolean;
}

/** state is null in the signed-out mode (no sync engine). */
export function describeSync(state: SyncStateView | null, t: Translate, when: (ms: number) => string): Indicator {
  if (state === null) return { state: 'local', text: `${t('sync.local')} — ${t('sync.localHint')}`, button: false };
  const pending = state.pending > 0 ? t('sync.pending', { n: state.pending }) : '';
  let indicator: [IndicatorState, string];
  if (state.status === 'syncing') {
    indicator = ['busy', t('sync.syncing')];
  } else if (!state.online || state.status === 'offline') {
    indicator = ['off', t('sync.offline') + (pending ? ` · ${pending}` : '')];
  } else if (state.status === 'error') {
    indicator = ['err', t('sync.error') + (state.lastError ? ` (${state.lastError})` : '')];
  } else if (state.pending > 0) {
    indicator = ['pend', pending];
  } else {
    indicator = ['ok', state.lastSyncAt !== null ? t('sync.synced', { when: when(state.lastSyncAt) }) : t('sync.never')];
  }
  return { state: indicator[0], text: `${indicator[1]} · ${t('sync.now')}`, button: true };
}

export interface SyncToast {
  id: 'vn-offline' | 'vn-conflict';
  kind: 'info' | 'success';
  text: string;
}

/** What was last shown, so a state seen again raises no second toast. */
export interface ToastMemory {
  offline: boolean;
  conflictCopies: number;
}

/** The toasts a new state calls for, given what the previous states already announced. */
export function syncToasts(state: SyncStateView, memory: ToastMemory, t: Translate): SyncToast[] {
  const toasts: SyncToast[] = [];
  const offline = !state.online || state.status === 'offline';
  if (offline !== memory.offline) {
    toasts.push(offline
      ? { id: 'vn-offline', kind: 'info', text: t('sync.offlineToast') }
      : { id: 'vn-offline', kind: 'success', text: t('sync.backOnline') });
    memory.offline = offline;
  }
  if (state.conflictCopies > 0 && state.conflictCopies !== memory.conflictCopies) {
    const n = state.conflictCopies;
    toasts.push({ id: 'vn-conflict', kind: 'info', text: n === 1 ? t('sync.conflict') : t('sync.conflicts', { n }) });
  }
  memory.conflictCopies = state.conflictCopies;
  return toasts;
}
