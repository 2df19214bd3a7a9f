// The menu of a picture or voice note (a right-click on it): move a file kept on this computer
// to the cloud, or save a plain copy anywhere.
import { useEffect, useRef } from 'react';
import type { HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { isLocalRef, saveCopy } from './files';
import '../app/menu.css';
import './attachments.css';

export interface FileMenuProps {
  at: { ref: string; x: number; y: number };
  host: Pick<HostAdapter, 'call' | 'EventsOn'>;
  signedIn: boolean;
  t: Translate;
  onClose: () => void;
  /** A message to show: information, or an error. */
  onNotice: (text: string) => void;
  onError: (text: string) => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error && error.message ? error.message : '';
}

export function FileMenu({ at, host, signedIn, t, onClose, onNotice, onError }: FileMenuProps) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    first.current?.focus();
    const close = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', close);
    window.addEventListener('blur', onClose);
    return () => {
      window.removeEventListener('keydown', close);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  const moveToCloud = async () => {
    onClose();
    onNotice(t('att.moving'));
    try {
      await host.call('attachments.moveToCloud', at.ref);
      onNotice(t('att.moved'));
    } catch (error) {
      onError(messageOf(error) || t('att.moveFailed'));
    }
  };
  const copy = async () => {
    onClose();
    try {
      await saveCopy(host, at.ref);
    } catch (error) {
      onError(messageOf(error) || t('att.saveFailed'));
    }
  };
  return (
    <>
      <div className="vn-menu-backdrop" onMouseDown={onClose} />
      <div className="vn-menu" role="menu" aria-label={t('att.menu')} style={{ left: at.x, top: at.y }} data-testid="file-menu">
        <div className="vn-menu-title">{t('att.menu')}</div>
        {isLocalRef(at.ref) && signedIn && (
          <button ref={first} type="button" role="menuitem" onClick={() => void moveToCloud()}>
            {t('att.moveCloud')}
          </button>
        )}
        <button ref={isLocalRef(at.ref) && signedIn ? undefined : first} type="button" role="menuitem" onClick={() => void copy()}>
          {t('att.saveCopy')}
        </button>
      </div>
    </>
  );
}
