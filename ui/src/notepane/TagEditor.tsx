// The note's tags as chips, and a field that adds one (created when no tag has that name).
import { useState, type FormEvent } from 'react';
import type { Tag } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';

export const TAG_NAME_CHARS = 100;

interface Props {
  tagIds: readonly string[];
  tags: readonly Tag[];
  writable: boolean;
  t: Translate;
  onAdd: (name: string) => void;
  onRemove: (id: string) => void;
}

export function TagEditor({ tagIds, tags, writable, t, onAdd, onRemove }: Props) {
  const [draft, setDraft] = useState('');
  const byId = new Map(tags.map((tag) => [tag.id, tag]));
  const shown = tagIds.map((id) => byId.get(id)).filter((tag): tag is Tag => tag !== undefined);
  if (!writable && shown.length === 0) return null;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (draft.trim()) onAdd(draft);
    setDraft('');
  };
  return (
    <div className="note-pane-tags" data-testid="note-tags">
      {shown.map((tag) => (
        <span key={tag.id} className="note-pane-tag">
          #{tag.name}
          {writable && (
            <button type="button" className="note-pane-tag-remove" aria-label={t('note.removeTag')} title={t('note.removeTag')} onClick={() => onRemove(tag.id)}>
              ×
            </button>
          )}
        </span>
      ))}
      {writable && (
        <form onSubmit={submit} className="note-pane-tag-form">
          <input
            list="note-pane-tag-names"
            value={draft}
            maxLength={TAG_NAME_CHARS}
            placeholder={t('note.addTag')}
            aria-label={t('note.addTag')}
            onChange={(e) => setDraft(e.target.value)}
          />
          <datalist id="note-pane-tag-names">
            {tags.map((tag) => (
              <option key={tag.id} value={tag.name} />
            ))}
          </datalist>
        </form>
      )}
    </div>
  );
}
