// A notebook's encryption, chosen from its side-bar menu: encrypt it with the user's own key
// after a confirmation the user must acknowledge, or turn that off again.
import { useState } from 'react';
import type { Notebook } from '../host/contract.gen';
import { HostError, type HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { vaultErrorText } from './errors';
import { LossWarning, VaultDialog } from './VaultDialog';

type Host = Pick<HostAdapter, 'call'>;

function failureText(e: unknown, t: Translate): string {
  if (e instanceof HostError && (e.code === 'PGRST202' || e.code === 'missing')) return t('db.needsUpdate');
  return vaultErrorText(e, t);
}

/** Turns encryption on or off and seals or opens the notebook's notes; answers the message. */
export async function setNotebookSealed(host: Host, notebook: Notebook, on: boolean, t: Translate): Promise<string> {
  try {
    await host.call('repo.setNotebookEncrypted', notebook.id, on);
    const { changed, failed } = await host.call('repo.rekeyNotebook', notebook.id, on);
    const done = t(on ? 'lock.nbEncrypted' : 'lock.nbDecrypted', { n: changed });
    // Notes left as they were (a picture not on this device) are said, never hidden.
    return failed.length > 0 ? `${done}. ${t('lock.nbPartly', { n: failed.length })}` : done;
  } catch (e) {
    return failureText(e, t);
  }
}

export interface EncryptNotebookDialogProps {
  notebook: Notebook;
  onConfirm: () => void;
  onClose: () => void;
}

export function EncryptNotebookDialog({ notebook, onConfirm, onClose }: EncryptNotebookDialogProps) {
  const { t } = useLanguage();
  const [ack, setAck] = useState(false);
  return (
    <VaultDialog title={t('lock.encryptNbTitle')} testId="encrypt-notebook" onClose={onClose}>
      <p>
        <strong>{notebook.name}</strong> — {t('lock.encryptNbBody')}
      </p>
      <LossWarning ack={ack} onAck={setAck} testId="encrypt-ack" />
      <div className="vault-actions">
        <button type="button" onClick={onClose}>
          {t('lock.cancel')}
        </button>
        <button type="button" className="primary" disabled={!ack} onClick={onConfirm}>
          {t('lock.encryptNb')}
        </button>
      </div>
    </VaultDialog>
  );
}
