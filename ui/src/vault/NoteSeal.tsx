// What a note's pane shows of its seal: the chip of a locked note or encrypted notebook, the
// "Lock note" and "Remove lock" actions, and the panel shown instead of content that cannot be
// read yet (the unlock form) or ever here (another member's key).
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Icon } from '../app/icons';
import type { VaultSnapshot } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { useLanguage } from '../i18n/useI18n';
import { lockedWriteText, vaultErrorText } from './errors';
import { UnlockForm } from './UnlockForm';
import './vault.css';

type Host = Pick<HostAdapter, 'call' | 'EventsOn'>;
type LockState = 'none' | 'foreign' | 'locked' | 'open';

interface Seal {
  state: LockState;
  kid: string | null;
}

/** The note's seal, read again whenever notes or the vault change. */
export function useNoteSeal(host: Host, noteId: string | null, snapshot: VaultSnapshot | null): Seal {
  const [seal, setSeal] = useState<Seal>({ state: 'none', kid: null });
  useEffect(() => {
    if (!noteId) return setSeal({ state: 'none', kid: null });
    let live = true;
    const read = () =>
      void Promise.all([host.call('repo.lockState', noteId), host.call('repo.peekNote', noteId)]).then(
        ([state, summary]) => live && setSeal({ state, kid: summary?.enc?.kid ?? null }),
        () => live && setSeal({ state: 'none', kid: null }),
      );
    read();
    const off = host.EventsOn('repo:changed', (e) => e.tables.includes('notes') && read());
    return () => {
      live = false;
      off();
    };
  }, [host, noteId, snapshot?.status, snapshot?.vid]);
  return seal;
}

export interface NoteSealProps {
  host: Host;
  noteId: string | null;
  snapshot: VaultSnapshot | null;
  writable: boolean;
  /** Runs the action once the vault is open: at once, after the unlock dialog, or not at all. */
  withVault: (action: () => Promise<void>) => void;
  onNotice: (text: string) => void;
}

/** The chip and lock actions for the pane's header, and the panel replacing unreadable content. */
export function useNoteSealParts({ host, noteId, snapshot, writable, withVault, onNotice }: NoteSealProps): { chip: ReactNode; panel: ReactNode } {
  const { t } = useLanguage();
  const seal = useNoteSeal(host, noteId, snapshot);
  const fail = useCallback((e: unknown) => onNotice(lockedWriteText(e, t) ?? vaultErrorText(e, t)), [onNotice, t]);
  if (!noteId) return { chip: null, panel: null };

  const lock = () =>
    withVault(() =>
      host.call('repo.lockNote', noteId).then(
        () => onNotice(t('lock.noteLocked')),
        (e) => fail(e),
      ),
    );
  const removeLock = () => {
    if (!window.confirm(`${t('lock.removeLockTitle')}\n\n${t('lock.removeLockBody')}`)) return;
    withVault(() =>
      host.call('repo.unlockNote', noteId).then(
        () => onNotice(t('lock.lockRemoved')),
        (e) => fail(e),
      ),
    );
  };
  const sealed = seal.state !== 'none';
  const chip = (
    <>
      {sealed && (
        <span className="seal-chip" title={t('lock.chipHint')} data-testid="seal-chip">
          <Icon name="lock" /> {t(seal.kid?.startsWith('nb:') ? 'lock.chipNotebook' : 'lock.chipNote')}
        </span>
      )}
      {writable && !sealed && (
        <button type="button" className="note-pane-action" onClick={lock} data-testid="lock-note">
          {t('lock.lockNote')}
        </button>
      )}
      {writable && seal.kid === 'note' && seal.state === 'open' && (
        <button type="button" className="note-pane-action" onClick={removeLock} data-testid="remove-lock">
          {t('lock.removeLock')}
        </button>
      )}
    </>
  );
  let panel: ReactNode = null;
  if (seal.state === 'foreign') {
    panel = (
      <div className="lock-panel" data-testid="lock-panel">
        <h2>
          <Icon name="lock" /> {t('lock.foreignTitle')}
        </h2>
        <p>{t('lock.foreignBody')}</p>
      </div>
    );
  } else if (seal.state === 'locked') {
    panel = (
      <div className="lock-panel" data-testid="lock-panel">
        <h2>
          <Icon name="lock" /> {t('lock.noteLockedTitle')}
        </h2>
        <p>{t('lock.noteLockedBody')}</p>
        {snapshot?.status === 'locked' && <UnlockForm host={host} snapshot={snapshot} />}
      </div>
    );
  }
  return { chip, panel };
}
