// Asked for by an action that needs the vault open (locking a note, encrypting a notebook, a
// new note in an encrypted notebook): the unlock form, then the action.
import type { VaultSnapshot } from '../host/contract.gen';
import { useLanguage } from '../i18n/useI18n';
import { UnlockForm } from './UnlockForm';
import type { VaultHost } from './useVault';
import { VaultDialog } from './VaultDialog';

export interface UnlockDialogProps {
  host: VaultHost;
  snapshot: VaultSnapshot;
  onUnlocked: () => void;
  onClose: () => void;
}

export function UnlockDialog({ host, snapshot, onUnlocked, onClose }: UnlockDialogProps) {
  const { t } = useLanguage();
  return (
    <VaultDialog title={t('lock.unlockTitle')} testId="unlock-dialog" onClose={onClose}>
      <p>{t('lock.unlockBody')}</p>
      <UnlockForm host={host} snapshot={snapshot} onUnlocked={onUnlocked} />
    </VaultDialog>
  );
}
