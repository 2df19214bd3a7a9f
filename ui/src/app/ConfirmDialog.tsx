// A question before something that cannot be taken back (signing out with unsynced changes,
// deleting a tag, replacing a note with an older version). Enter on the focused button answers,
// Escape or a click beside the dialog cancels, and the focus returns where it was.
import { useEffect, useRef } from 'react';
import { useLanguage } from '../i18n/useI18n';
import './dialog.css';

export interface Confirmation {
  message: string;
  confirm: string;
  danger?: boolean;
  onConfirm: () => void;
}

export function ConfirmDialog({ message, confirm, danger = false, onConfirm, onCancel }: Confirmation & { onCancel: () => void }) {
  const { t } = useLanguage();
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // The safe answer has the focus: a stray Enter never destroys anything.
    cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      before?.focus?.();
    };
  }, [onCancel]);
  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="vn-dialog" role="alertdialog" aria-modal="true" aria-describedby="vn-confirm-text" data-testid="confirm-dialog">
        <p id="vn-confirm-text">{message}</p>
        <div className="vn-dialog-actions">
          <button ref={cancelButton} type="button" onClick={onCancel}>
            {t('ui.cancel')}
          </button>
          <button type="button" className={danger ? 'danger' : 'primary'} onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
