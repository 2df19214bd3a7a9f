// The line above a note: its notebook, when it was edited, and what can be done with it: the
// everyday actions as buttons, and all of them in the note menu (its ⋯ button, the context-menu
// key or Shift+F10 anywhere in the header).
import { useState, type ReactNode } from 'react';
import { Icon } from '../app/icons';
import { anchorFor, isMenuKey, Menu, type MenuAnchor, type MenuItem } from '../app/Menu';
import type { Notebook, NoteRow } from '../host/contract.gen';
import { relativeTime, type Translate } from '../i18n/i18n';

export type NoteAction = 'pin' | 'archive' | 'trash' | 'restore' | 'deleteForever' | 'history' | 'openWindow' | 'exportMd' | 'exportHtml';

interface Props {
  note: NoteRow;
  notebooks: readonly Notebook[];
  writable: boolean;
  /** The menu's way to see the note on its own: "menu.openWindow", "menu.openTab", or none. */
  openLabel?: string;
  /** Whether the note can be written out as a file. */
  withExport: boolean;
  /** The seal chip of an encrypted note, when there is one. */
  sealChip?: ReactNode;
  t: Translate;
  onNotebook: (id: string | null) => void;
  onAction: (action: NoteAction) => void;
}

/** The note's actions in menu order, with their texts; the first `buttons` of them also stand as buttons. */
export function noteActions(note: NoteRow, writable: boolean, openLabel: string | undefined, withExport: boolean) {
  const trashed = note.trashed_at !== null;
  const menu: Array<{ action: NoteAction; key: string; danger?: boolean }> = [];
  const buttons: NoteAction[] = [];
  if (!trashed && openLabel) menu.push({ action: 'openWindow', key: openLabel });
  if (!trashed) menu.push({ action: 'history', key: 'ver.title' });
  if (withExport) menu.push({ action: 'exportMd', key: 'menu.exportMd' }, { action: 'exportHtml', key: 'menu.exportHtml' });
  if (writable && trashed) {
    menu.push({ action: 'restore', key: 'note.restore' }, { action: 'deleteForever', key: 'note.deleteForever', danger: true });
    buttons.push('restore', 'deleteForever');
  }
  if (writable && !trashed) {
    menu.push(
      { action: 'pin', key: note.pinned ? 'note.unpin' : 'note.pin' },
      { action: 'archive', key: note.archived ? 'note.unarchive' : 'note.archive' },
      { action: 'trash', key: 'note.trash', danger: true },
    );
    buttons.push('pin', 'archive', 'trash');
  }
  return { menu, buttons };
}

export function NoteHeader({ note, notebooks, writable, openLabel, withExport, sealChip, t, onNotebook, onAction }: Props) {
  const trashed = note.trashed_at !== null;
  const [menuAt, setMenuAt] = useState<MenuAnchor | null>(null);
  const { menu, buttons } = noteActions(note, writable, openLabel, withExport);
  const items: MenuItem[] = menu.map(({ action, key, danger }) => ({ id: action, label: t(key), danger, onSelect: () => onAction(action) }));
  const actions: ReactNode[] = buttons.map((action) => {
    const entry = menu.find((m) => m.action === action)!;
    return (
      <button key={action} type="button" className={entry.danger ? 'note-pane-action is-danger' : 'note-pane-action'} onClick={() => onAction(action)}>
        {t(entry.key)}
      </button>
    );
  });
  return (
    <header
      className="note-pane-header"
      onKeyDown={(e) => {
        if (!isMenuKey(e) || menu.length === 0) return;
        e.preventDefault();
        setMenuAt(anchorFor(e));
      }}
    >
      <select
        className="note-pane-notebook"
        aria-label={t('note.notebook')}
        value={note.notebook_id ?? ''}
        disabled={trashed || !writable}
        onChange={(e) => onNotebook(e.target.value || null)}
      >
        <option value="">{t('note.noNotebook')}</option>
        {notebooks.map((nb) => (
          // A notebook encrypted with another member's key cannot take this user's notes.
          <option key={nb.id} value={nb.id} disabled={!!nb.encrypted && !nb.encrypted.mine && nb.id !== note.notebook_id}>
            {nb.encrypted ? '🔒 ' : ''}
            {nb.name || t('note.untitled')}
          </option>
        ))}
      </select>
      {sealChip}
      <span className="note-pane-edited">{t('note.edited', { when: relativeTime(note.updated_at) })}</span>
      <span className="note-pane-actions">
        {actions}
        {menu.length > 0 && (
          <button
            type="button"
            className="icon-button note-pane-more"
            data-testid="note-menu"
            title={t('menu.moreShort')}
            aria-label={t('menu.moreShort')}
            aria-haspopup="menu"
            onClick={(e) => setMenuAt(anchorFor(e))}
          >
            <Icon name="more" />
          </button>
        )}
      </span>
      {menuAt && <Menu label={note.title || t('note.untitled')} anchor={menuAt} items={items} onClose={() => setMenuAt(null)} />}
    </header>
  );
}
