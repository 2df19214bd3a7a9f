// What the sync engine must hear from the window: the network going and coming back (it shows
// "Offline" and syncs again at once when back) and the window being hidden or shown (no timed
// runs while hidden, a run when shown again).
import type { HostAdapter } from '../host/types';

type Target = Pick<Window, 'addEventListener' | 'removeEventListener'> & { navigator: { onLine: boolean } };
type Page = Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;

/** Reports the current network and visibility, then every change; returns the function that stops it. */
export function reportToSync(host: Pick<HostAdapter, 'call'>, target: Target, page: Page): () => void {
  // Without a signed-in session the core answers "no_sync"; nothing to do about it here.
  const send = (op: 'sync.setOnline' | 'sync.setVisible', value: boolean) => void host.call(op, value).catch(() => undefined);
  const network = () => send('sync.setOnline', target.navigator.onLine);
  const visibility = () => send('sync.setVisible', page.visibilityState !== 'hidden');
  if (!target.navigator.onLine) network();
  target.addEventListener('online', network);
  target.addEventListener('offline', network);
  page.addEventListener('visibilitychange', visibility);
  return () => {
    target.removeEventListener('online', network);
    target.removeEventListener('offline', network);
    page.removeEventListener('visibilitychange', visibility);
  };
}
