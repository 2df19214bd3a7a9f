// The line above a note: its notebook, when it was edited, and what can be done with it.
import type { ReactNode } from 'react';
import type { Notebook, NoteRow } from '../host/contract.gen';
import { relativeTime, type Translate } from '../i18n/i18n';

export type NoteAction = 'pin' | 'archive' | 'trash' | 'restore' | 'deleteForever' | 'history';

interface Props {
  note: NoteRow;
  notebooks: readonly Notebook[];
  writable: boolean;
  /** Whether a version history dialog can be opened from here. */
  withHistory: boolean;
  /** The seal chip of an encrypted note, when there is one. */
  sealChip?: ReactNode;
  t: Translate;
  onNotebook: (id: string | null) => void;
  onAction: (action: NoteAction) => void;
}

export function NoteHeader({ note, notebooks, writable, withHistory, sealChip, t, onNotebook, onAction }: Props) {
  const trashed = note.trashed_at !== null;
  const button = (action: NoteAction, key: string, danger = false) => (
    <button key={action} type="button" className={danger ? 'note-pane-action is-danger' : 'note-pane-action'} onClick={() => onAction(action)}>
      {t(key)}
    </button>
  );
  const actions: ReactNode[] = [];
  if (!trashed && withHistory) actions.push(button('history', 'ver.title'));
  if (writable && trashed) actions.push(button('restore', 'note.restore'), button('deleteForever', 'note.deleteForever', true));
  if (writable && !trashed) {
    actions.push(
      button('pin', note.pinned ? 'note.unpin' : 'note.pin'),
      button('archive', note.archived ? 'note.unarchive' : 'note.archive'),
      button('trash', 'note.trash', true),
    );
  }
  return (
    <header className="note-pane-header">
      <select
        className="note-pane-notebook"
        aria-label={t('note.notebook')}
        value={note.notebook_id ?? ''}
        disabled={trashed || !writable}
        onChange={(e) => onNotebook(e.target.value || null)}
      >
        <option value="">{t('note.noNotebook')}</option>
        {notebooks.map((nb) => (
          <option key={nb.id} value={nb.id}>
            {nb.encrypted ? '🔒 ' : ''}
            {nb.name || t('note.untitled')}
          </option>
        ))}
      </select>
      {sealChip}
      <span className="note-pane-edited">{t('note.edited', { when: relativeTime(note.updated_at) })}</span>
      <span className="note-pane-actions">{actions}</span>
    </header>
  );
}
