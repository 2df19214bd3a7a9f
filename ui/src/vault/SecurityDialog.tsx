// "Security & lock": set the vault up, unlock it to manage it, or manage its ways to unlock
// (passkeys, passphrase, recovery code) and lock it now.
import { useEffect, useState } from 'react';
import type { VaultSnapshot, VaultUnlocker } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { vaultErrorText } from './errors';
import { NewKeyForm } from './NewKeyForm';
import { SetupPanel } from './SetupPanel';
import { UnlockForm } from './UnlockForm';
import type { VaultHost } from './useVault';
import { LossWarning, VaultDialog } from './VaultDialog';
import { createPasskey } from './webauthn';

export interface SecurityDialogProps {
  host: VaultHost;
  snapshot: VaultSnapshot | null;
  onClose: () => void;
  onNotice: (text: string) => void;
}

function unlockerName(u: VaultUnlocker, snapshot: VaultSnapshot, t: Translate): string {
  if (u.kind === 'recovery') return t('e2e.mRecovery');
  if (u.kind === 'passphrase') return t('lock.passphrase');
  const name = u.label ? `${u.label} · ${u.rpId ?? ''}` : t('lock.passkeyOn', { host: u.rpId ?? '' });
  return u.rpId === snapshot.rpId ? `${name} · ${t('lock.here')}` : name;
}

function Methods({ host, snapshot, onNotice }: { host: VaultHost; snapshot: VaultSnapshot; onNotice: (text: string) => void }) {
  const { t } = useLanguage();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [changing, setChanging] = useState(false);
  const keys = snapshot.unlockers.filter((u) => u.kind !== 'recovery').length;
  const run = async (work: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onNotice(done);
      return true;
    } catch (e) {
      setError(vaultErrorText(e, t));
      return false;
    } finally {
      setBusy(false);
    }
  };
  const addPasskey = () =>
    run(async () => {
      const creation = await host.call('vault.passkeyCreation', undefined);
      await host.call('vault.addPasskey', await createPasskey(creation, t('lock.thisDevice')));
    }, t('lock.passkeyAdded'));
  return (
    <section>
      <h3>{t('lock.methods')}</h3>
      <ul className="vault-methods" data-testid="vault-methods">
        {snapshot.unlockers.map((u) => (
          <li key={u.id}>
            <span>{unlockerName(u, snapshot, t)}</span>
            <button
              type="button"
              disabled={busy || u.kind === 'recovery' || keys <= 1}
              onClick={() => {
                if (window.confirm(t('lock.removeConfirm'))) void run(() => host.call('vault.removeUnlocker', u.id), t('lock.remove'));
              }}
            >
              {t('lock.remove')}
            </button>
          </li>
        ))}
      </ul>
      <div className="vault-actions">
        {snapshot.webauthn && !snapshot.passkeyHere && (
          <button type="button" disabled={busy} onClick={() => void addPasskey()}>
            {t('lock.addPasskey')}
          </button>
        )}
        <button type="button" disabled={busy} onClick={() => setChanging((v) => !v)} aria-expanded={changing}>
          {t(snapshot.hasPassphrase ? 'lock.changePassphrase' : 'lock.addPassphrase')}
        </button>
      </div>
      {changing && (
        <NewKeyForm
          submitLabel={t('lock.save')}
          busy={busy}
          onInvalid={setError}
          onSubmit={(passphrase) =>
            void run(() => host.call('vault.setPassphrase', passphrase), t('lock.passSaved')).then((ok) => ok && setChanging(false))
          }
        />
      )}
      {error && (
        <p role="alert" className="unlock-error">
          {error}
        </p>
      )}
    </section>
  );
}

export function SecurityDialog({ host, snapshot, onClose, onNotice }: SecurityDialogProps) {
  const { t } = useLanguage();
  const [startOver, setStartOver] = useState(false);
  const status = snapshot?.status ?? 'loading';

  // A vault that could not be read is tried again when the user comes to manage it.
  useEffect(() => {
    if (status === 'missing' || status === 'error') void host.call('vault.refresh').catch(() => undefined);
  }, [host, status]);
  const finished = (message: string) => {
    setStartOver(false);
    onNotice(message);
  };
  let body;
  if (!snapshot || status === 'loading') {
    body = <p className="muted">…</p>;
  } else if (status === 'missing') {
    body = (
      <div className="vault-warning">
        <strong>{t('db.needsUpdate')}</strong>
        <p>{t('db.needsUpdateBodyM10', { feature: t('lock.title') })}</p>
      </div>
    );
  } else if (status === 'error') {
    body = <p>{t('lock.offlineNoKeys')}</p>;
  } else if (status === 'none' || startOver) {
    body = <SetupPanel host={host} webauthn={snapshot.webauthn} reset={startOver} onDone={finished} />;
  } else if (status === 'locked') {
    body = (
      <>
        <p>{t('lock.unlockToManage')}</p>
        <UnlockForm host={host} snapshot={snapshot} />
        <button type="button" className="link danger" onClick={() => setStartOver(true)} data-testid="vault-forgot">
          {t('lock.forgot')}
        </button>
      </>
    );
  } else {
    body = (
      <>
        <Methods host={host} snapshot={snapshot} onNotice={onNotice} />
        <LossWarning />
        <button
          type="button"
          className="primary"
          onClick={() => {
            void host.call('vault.lock', 'manual').then(() => onNotice(t('lock.lockedNow')), () => undefined);
            onClose();
          }}
        >
          {t('lock.now')}
        </button>
      </>
    );
  }
  return (
    <VaultDialog title={t('lock.title')} testId="security-dialog" onClose={onClose}>
      {body}
    </VaultDialog>
  );
}
