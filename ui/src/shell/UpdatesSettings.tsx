// Settings, section "Updates": the app's version, whether an update waits, "Check now" and
// "Restart to update". Not shown in the mobile shell, which updates itself.
import { useEffect, useState } from 'react';
import type { OtaStatusInfo } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { updateText } from './updateTexts';
import './updates.css';

type UpdateHost = Pick<HostAdapter, 'OtaStatus' | 'OtaApplyNow'> & Partial<Pick<HostAdapter, 'OtaCheckNow'>>;

interface Props {
  host: UpdateHost;
  mobileShell?: boolean;
}

export function UpdatesSettings({ host, mobileShell = false }: Props) {
  const [status, setStatus] = useState<OtaStatusInfo | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    if (mobileShell) return;
    let alive = true;
    host.OtaStatus().then(
      (s) => alive && setStatus(s),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [host, mobileShell]);

  if (mobileShell) return null;

  const check = async () => {
    setChecking(true);
    try {
      setStatus(await (host.OtaCheckNow ?? host.OtaStatus)());
    } catch (e) {
      console.warn('update check failed', e);
    } finally {
      setChecking(false);
    }
  };
  const readyVersion = status?.ready && status.staged ? status.staged : '';

  return (
    <section className="settings-updates" aria-label={updateText('settings.updates.title')}>
      <h2>{updateText('settings.updates.title')}</h2>
      <div className="settings-row">
        <span>{updateText('settings.updates.app')}</span>
        <span data-testid="app-version">{status?.native || '—'}</span>
      </div>
      <div className="settings-row">
        <span data-testid="update-state">
          {readyVersion
            ? updateText('settings.updates.ready', { version: readyVersion })
            : updateText('settings.updates.upToDate')}
        </span>
        <span className="settings-actions">
          <button type="button" onClick={check} disabled={checking}>
            {checking ? updateText('settings.updates.checking') : updateText('settings.updates.checkNow')}
          </button>
          {readyVersion && (
            <button
              type="button"
              onClick={() => host.OtaApplyNow().catch((e: unknown) => console.warn('cannot apply the update', e))}
            >
              {updateText('settings.updates.restart')}
            </button>
          )}
        </span>
      </div>
    </section>
  );
}
