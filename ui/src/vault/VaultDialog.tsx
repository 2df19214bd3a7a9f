// The frame every vault dialog shares: a modal over the window, its title, a close button, and
// Escape or a click beside it to close.
import { useEffect, type ReactNode } from 'react';
import { useLanguage } from '../i18n/useI18n';
import '../quota/quota.css';
import './vault.css';

export interface VaultDialogProps {
  title: string;
  testId: string;
  onClose: () => void;
  children: ReactNode;
}

/** Escape closes whatever is open on top of the window. */
export function useEscape(onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
}

export function VaultDialog({ title, testId, onClose, children }: VaultDialogProps) {
  const { t } = useLanguage();
  useEscape(onClose);
  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="vn-dialog vault-dialog" role="dialog" aria-modal="true" aria-label={title} data-testid={testId}>
        <header>
          <h2>{title}</h2>
          <button type="button" className="vn-dialog-close" aria-label={t('lock.cancel')} title={t('lock.cancel')} onClick={onClose}>
            ×
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

/** What losing every key means, with the box the user ticks to say they understood when asked. */
export function LossWarning({ ack = false, onAck, testId }: { ack?: boolean; onAck?: (on: boolean) => void; testId?: string }) {
  const { t } = useLanguage();
  return (
    <>
      <div className="vault-warning" role="note">
        <strong>{t('e2e.lossTitle')}</strong>
        <p>{t('e2e.lossBody')}</p>
      </div>
      {onAck && (
        <label className="vault-ack">
          <input type="checkbox" checked={ack} onChange={(e) => onAck(e.target.checked)} data-testid={testId} />
          {t('lock.ack')}
        </label>
      )}
    </>
  );
}
