// The side bar's sync button: its tooltip and data-state follow the core's sync state, a press
// runs a sync now. Toasts the state calls for go to the window's own toast area via onToast.
import { useEffect, useRef, useState } from 'react';
import { hostAdapter } from '../host/adapter';
import { relativeTime } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { describeSync, syncToasts, type SyncStateView, type SyncToast, type ToastMemory } from './indicator';

export interface SyncIndicatorProps {
  onToast?: (toast: SyncToast) => void;
}

export function SyncIndicator({ onToast }: SyncIndicatorProps) {
  const { t } = useLanguage();
  const [state, setState] = useState<SyncStateView | null>(null);
  const [, setTick] = useState(0);
  const memory = useRef<ToastMemory>({ offline: false, conflictCopies: 0 });
  const toast = useRef(onToast);
  toast.current = onToast;

  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    let syncing = false;
    // A null answer (signed out) may reach the page as nothing at all.
    const accept = (answer: SyncStateView | null | undefined) => {
      if (!live) return;
      const next = answer ?? null;
      syncing = next !== null;
      setState(next);
      if (next) for (const item of syncToasts(next, memory.current, t)) toast.current?.(item);
    };
    let read: (() => void) | undefined;
    void hostAdapter().then((host) => {
      if (!live || !host.available) return;
      off = host.EventsOn('sync:state', accept);
      read = () => void host.call('sync.state').then(accept, () => accept(null));
      read();
    });
    // Edits change the pending count without a state event, so a signed-in window reads the
    // state once a second; the tick also keeps "Synced 2 min. ago" current.
    const timer = window.setInterval(() => {
      setTick((n) => n + 1);
      if (syncing) read?.();
    }, 1000);
    return () => {
      live = false;
      off?.();
      window.clearInterval(timer);
    };
  }, [t]);

  const view = describeSync(state, t, (ms) => relativeTime(ms));
  if (!view.button) {
    return <span className="sync-indicator" data-state={view.state} title={view.text} aria-label={view.text} />;
  }
  const syncNow = () => {
    // A failure shows in the state that follows; nothing more to report here.
    void hostAdapter().then((host) => host.call('sync.syncOnce')).catch(() => undefined);
  };
  return (
    <button type="button" className="sync-indicator" data-state={view.state} title={view.text} aria-label={view.text} onClick={syncNow} />
  );
}
