// One note in the list: title, snippet, when it changed, its notebook, task progress, signs
// for what the note holds, and up to four tags.
import type { Notebook, NoteSummary, Tag } from '../host/contract.gen';
import { relativeTime } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { Icon } from './icons';

export interface NoteCardProps {
  note: NoteSummary;
  notebook: Notebook | undefined;
  tagsById: ReadonlyMap<string, Tag>;
  selected: boolean;
  showUnsynced: boolean;
  onSelect: (id: string) => void;
  onOpenWindow: (id: string) => void;
}

const MAX_TAGS = 4;

export function NoteCard({ note, notebook, tagsById, selected, showUnsynced, onSelect, onOpenWindow }: NoteCardProps) {
  const { t } = useLanguage();
  const sealed = note.enc !== undefined;
  const title = sealed && note.locked ? t('lock.lockedNote') : note.title.trim() || t('note.untitled');
  const tags = note.tag_ids.flatMap((id) => tagsById.get(id) ?? []).slice(0, MAX_TAGS);
  const { done, total } = note.tasks;
  return (
    <div
      role="option"
      aria-selected={selected}
      tabIndex={-1}
      data-note-id={note.id}
      className="note-card"
      onClick={() => onSelect(note.id)}
      onDoubleClick={() => onOpenWindow(note.id)}
    >
      <div className="card-title">
        {sealed && <Icon name="lock" size={14} />}
        <span className="card-title-text" dir="auto">{title}</span>
        {note.pinned && <Icon name="pin" size={14} />}
        {showUnsynced && note._dirty ? <span className="unsynced" title={t('note.notSynced')} /> : null}
      </div>
      {note.snippet && (
        <p className="card-snippet" dir="auto">
          {note.snippet}
        </p>
      )}
      <div className="card-meta">
        <time dateTime={note.updated_at}>{relativeTime(note.updated_at)}</time>
        {notebook && (
          <span className="card-notebook">
            <span className="nb-swatch" style={{ background: notebook.color ?? undefined }} />
            {notebook.name || t('note.untitled')}
          </span>
        )}
        {total > 0 && <span className={done === total ? 'card-tasks done' : 'card-tasks'}>{`${done}/${total}`}</span>}
        {note.source_url && <Icon name="link" size={13} />}
        {note.has_audio && <Icon name="mic" size={13} />}
        {note.has_sketch && <Icon name="sketch" size={13} />}
        {tags.map((tag) => (
          <bdi key={tag.id} className="card-tag">
            #{tag.name}
          </bdi>
        ))}
      </div>
    </div>
  );
}
