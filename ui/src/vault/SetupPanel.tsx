// Creating the vault from the security dialog (or starting over with a new one): a passkey or a
// passphrase, only once the user has acknowledged that a lost key means lost notes.
import { useState } from 'react';
import { useLanguage } from '../i18n/useI18n';
import { vaultErrorText } from './errors';
import { NewKeyForm } from './NewKeyForm';
import type { VaultHost } from './useVault';
import { LossWarning } from './VaultDialog';
import { createPasskey } from './webauthn';

export interface SetupPanelProps {
  host: VaultHost;
  webauthn: boolean;
  /** Start over: the new vault replaces the old one, whose locked notes stay unreadable. */
  reset?: boolean;
  onDone: (message: string) => void;
}

export function SetupPanel({ host, webauthn, reset = false, onDone }: SetupPanelProps) {
  const { t } = useLanguage();
  const [ack, setAck] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onDone(t('lock.setupDone'));
    } catch (e) {
      setError(vaultErrorText(e, t));
    } finally {
      setBusy(false);
    }
  };
  const withPasskey = () =>
    run(async () => {
      const creation = await host.call('vault.passkeyCreation', undefined);
      const passkey = await createPasskey(creation, t('lock.thisDevice'));
      await host.call('vault.setup', { passkey, force: reset });
    });
  return (
    <div className="setup-panel" data-testid="setup-panel">
      <p>{t(reset ? 'lock.resetIntro' : 'lock.setupIntro')}</p>
      <LossWarning ack={ack} onAck={setAck} testId="setup-ack" />
      {webauthn && (
        <>
          <button type="button" className="primary" disabled={!ack || busy} onClick={() => void withPasskey()}>
            {t('lock.setupPasskey')}
          </button>
          <p className="unlock-or">{t('lock.orPassphrase')}</p>
        </>
      )}
      <NewKeyForm
        submitLabel={t('lock.setupPassphrase')}
        busy={busy}
        disabled={!ack}
        onInvalid={setError}
        onSubmit={(passphrase) => void run(() => host.call('vault.setup', { passphrase, force: reset }))}
      />
      {error && (
        <p role="alert" className="unlock-error">
          {error}
        </p>
      )}
    </div>
  );
}
