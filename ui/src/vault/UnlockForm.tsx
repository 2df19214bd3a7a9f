// The ways to unlock a locked vault, as the screens and dialogs share them: a passkey button
// where a passkey of this page exists, a passphrase field where one is set up, else what the
// user can do instead. Unlock methods added on another device show up on focus.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { VaultSnapshot } from '../host/contract.gen';
import { useLanguage } from '../i18n/useI18n';
import { vaultErrorText } from './errors';
import type { VaultHost } from './useVault';
import { getPasskey } from './webauthn';

export interface UnlockFormProps {
  host: VaultHost;
  snapshot: VaultSnapshot;
  onUnlocked?: () => void;
  /** Offered when the screen supports a recovery code. */
  onUseRecovery?: () => void;
}

export function UnlockForm({ host, snapshot, onUnlocked, onUseRecovery }: UnlockFormProps) {
  const { t } = useLanguage();
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState<'passkey' | 'passphrase' | 'refresh' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const passkeyButton = useRef<HTMLButtonElement>(null);
  const passkey = snapshot.passkeyHere && snapshot.webauthn;
  const locked = snapshot.status === 'locked';

  const refresh = useCallback(() => {
    setBusy('refresh');
    host.call('vault.refresh').then(
      () => setBusy(null),
      () => setBusy(null),
    );
  }, [host]);

  // Methods added elsewhere since this device last read the record.
  useEffect(() => {
    if (!locked) return;
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [locked, refresh]);

  useEffect(() => {
    if (passkey && !snapshot.hasPassphrase) passkeyButton.current?.focus();
  }, [passkey, snapshot.hasPassphrase]);

  const run = async (kind: 'passkey' | 'passphrase', work: () => Promise<unknown>) => {
    setBusy(kind);
    setError(null);
    try {
      await work();
      setPassphrase('');
      onUnlocked?.();
    } catch (e) {
      setError(vaultErrorText(e, t));
    } finally {
      setBusy(null);
    }
  };
  const withPasskey = () =>
    run('passkey', async () => {
      const request = await host.call('vault.passkeyRequest', undefined);
      await host.call('vault.unlockWithPasskey', await getPasskey(request));
    });
  const withPassphrase = (e: FormEvent) => {
    e.preventDefault();
    if (passphrase) void run('passphrase', () => host.call('vault.unlockWithPassphrase', passphrase));
  };

  return (
    <div className="unlock-form" data-testid="unlock-form">
      {passkey && (
        <button ref={passkeyButton} type="button" className="primary" disabled={busy !== null} onClick={() => void withPasskey()}>
          {busy === 'passkey' ? t('lock.unlocking') : t('lock.unlockPasskey')}
        </button>
      )}
      {passkey && snapshot.hasPassphrase && <p className="unlock-or">{t('lock.or')}</p>}
      {snapshot.hasPassphrase && (
        <form onSubmit={withPassphrase}>
          <label>
            {t('lock.passphrase')}
            <input type="password" autoComplete="current-password" autoFocus={!passkey} value={passphrase} onChange={(e) => setPassphrase(e.target.value)} data-testid="unlock-passphrase" />
          </label>
          <button type="submit" className={passkey ? '' : 'primary'} disabled={busy !== null || !passphrase}>
            {busy === 'passphrase' ? t('lock.unlocking') : t('lock.unlock')}
          </button>
        </form>
      )}
      {!passkey && !snapshot.hasPassphrase && locked && (
        <>
          <p className="muted">
            {snapshot.passkeyElsewhere.length > 0 ? `${t('xu.pkElsewhere')} (${snapshot.passkeyElsewhere.join(', ')})` : t('xu.noMethod')}
          </p>
          {snapshot.hasRecovery && onUseRecovery && (
            <button type="button" onClick={onUseRecovery}>
              {t('e2e.useRecovery')}
            </button>
          )}
          <button type="button" disabled={busy !== null} onClick={refresh}>
            {busy === 'refresh' ? t('xu.checking') : t('xu.recheck')}
          </button>
        </>
      )}
      {error && (
        <p role="alert" className="unlock-error">
          {error}
        </p>
      )}
    </div>
  );
}
