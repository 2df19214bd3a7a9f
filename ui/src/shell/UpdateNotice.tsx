// The update notice, mounted beside the root view in every window. Mounting it tells the host
// that this page loaded and rendered (which confirms a freshly served bundle); it then shows
// "Update ready, restart" while a downloaded update waits.
import { useEffect, useRef, useState } from 'react';
import type { OtaStatusInfo } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { updateText } from './updateTexts';
import './updates.css';

export const STATUS_POLL_MS = 30_000;

type UpdateHost = Pick<HostAdapter, 'OtaReady' | 'OtaStatus' | 'OtaApplyNow' | 'EventsOn'>;

interface Props {
  host: UpdateHost;
}

export function UpdateNotice({ host }: Props) {
  const [status, setStatus] = useState<OtaStatusInfo | null>(null);
  // An "ota-available" event shows the notice until the next status poll says otherwise.
  const [announced, setAnnounced] = useState(false);
  const reported = useRef(false);

  useEffect(() => {
    if (!reported.current) {
      reported.current = true;
      host.OtaReady().catch((e: unknown) => console.warn('cannot report readiness', e));
    }
    let alive = true;
    const poll = () => {
      host.OtaStatus().then(
        (latest) => {
          if (!alive) return;
          setStatus(latest);
          setAnnounced(false);
        },
        () => undefined,
      );
    };
    poll();
    const timer = setInterval(poll, STATUS_POLL_MS);
    const off = host.EventsOn('ota-available', () => setAnnounced(true));
    return () => {
      alive = false;
      clearInterval(timer);
      off();
    };
  }, [host]);

  const waiting = announced || (status !== null && (status.ready || status.staged !== ''));
  if (!waiting) return null;
  return (
    <div className="update-notice" role="status">
      <span>{updateText('ota.notice')}</span>
      <button
        type="button"
        onClick={() => host.OtaApplyNow().catch((e: unknown) => console.warn('cannot apply the update', e))}
      >
        {updateText('ota.restart')}
      </button>
    </div>
  );
}
