// The list column: search field, the view's title and count, trash actions, the cards (or the
// view's empty state).
import { forwardRef, useMemo } from 'react';
import type { Notebook, NoteCounts, NoteSummary, Tag } from '../host/contract.gen';
import { useLanguage } from '../i18n/useI18n';
import { Icon } from './icons';
import { NoteCard } from './NoteCard';
import { VirtualList } from './VirtualList';
import { emptyState, listRows, viewTitle, type ListRow, type View } from './views';

export interface NoteListProps {
  view: View;
  query: string;
  notes: NoteSummary[];
  listed: boolean;
  counts: NoteCounts;
  notebooks: Notebook[];
  trashedNotebooks: Notebook[];
  tags: Tag[];
  selected: string | null;
  writable: boolean;
  signedIn: boolean;
  onQuery: (query: string) => void;
  onSelect: (id: string) => void;
  onOpenWindow: (id: string) => void;
  onView: (view: View) => void;
  onNewNote: () => void;
  onEmptyTrash: () => void;
  onRestoreNotebook: (nb: Notebook) => void;
  onDeleteNotebook: (nb: Notebook) => void;
}

const ROW_HEIGHT = { section: 30, note: 92 } as const;

export const NoteList = forwardRef<HTMLInputElement, NoteListProps>(function NoteList(props, searchRef) {
  const { t, lang } = useLanguage();
  const { view, query, notes, counts, notebooks, tags, writable } = props;
  const trashedNotebooks = view.kind === 'trash' && !query.trim() ? props.trashedNotebooks : [];
  // The section headers are words: the rows follow the language too.
  const rows = useMemo(() => listRows(view, query, notes, t), [view, query, notes, t, lang]);
  const notebooksById = useMemo(() => new Map(notebooks.map((n) => [n.id, n])), [notebooks]);
  const tagsById = useMemo(() => new Map(tags.map((g) => [g.id, g])), [tags]);
  const focusIndex = rows.findIndex((r) => r.kind === 'note' && r.note.id === props.selected);
  const trashHolds = notes.length > 0 || props.trashedNotebooks.length > 0;
  const empty = props.listed && notes.length === 0 && trashedNotebooks.length === 0;
  const state = empty ? emptyState(view, query, counts, writable, t) : null;

  return (
    <section className="list-column">
      <div className="search-box">
        <Icon name="search" />
        <input
          ref={searchRef}
          type="search"
          data-testid="search"
          placeholder={t('list.search')}
          aria-label={t('list.search')}
          value={query}
          onChange={(e) => props.onQuery(e.target.value)}
        />
        {query && (
          <button type="button" className="icon-button" title={t('list.clearSearch')} aria-label={t('list.clearSearch')} onClick={() => props.onQuery('')}>
            <Icon name="close" size={16} />
          </button>
        )}
      </div>
      <header className="list-head">
        <h1 data-testid="list-title">{viewTitle(view, query, t, notebooks, tags)}</h1>
        <span className="list-count" data-testid="list-count">
          {t('list.count', { n: notes.length })}
        </span>
        {view.kind === 'trash' && writable && trashHolds && (
          <button type="button" className="danger small" onClick={props.onEmptyTrash}>
            {t('list.emptyTrash')}
          </button>
        )}
      </header>
      {trashedNotebooks.map((nb) => (
        <div key={nb.id} className="trashed-notebook">
          <span className="nb-swatch" style={{ background: nb.color ?? undefined }} />
          <span className="card-title-text">{nb.name || t('note.untitled')}</span>
          <span className="muted">{t('nb.inTrash')}</span>
          {writable && (
            <>
              <button type="button" className="small" onClick={() => props.onRestoreNotebook(nb)}>
                {t('note.restore')}
              </button>
              <button type="button" className="small danger" onClick={() => props.onDeleteNotebook(nb)}>
                {t('note.deleteForever')}
              </button>
            </>
          )}
        </div>
      ))}
      {state ? (
        <div className={state.welcome ? 'empty-state welcome' : 'empty-state'} data-testid="empty-state">
          <h2>{state.title}</h2>
          <p>{state.body}</p>
          {state.action === 'clearSearch' && (
            <button type="button" onClick={() => props.onQuery('')}>
              {t('list.clearSearch')}
            </button>
          )}
          {state.action === 'backAll' && (
            <button type="button" onClick={() => props.onView({ kind: 'all' })}>
              {t('empty.backAll')}
            </button>
          )}
          {state.action === 'write' && (
            <button type="button" className="primary" onClick={props.onNewNote}>
              {t('empty.write')}
            </button>
          )}
        </div>
      ) : (
        <VirtualList<ListRow>
          className="note-list"
          label={viewTitle(view, query, t, notebooks, tags)}
          rows={rows}
          focusIndex={focusIndex}
          heightOf={(row) => ROW_HEIGHT[row.kind]}
          keyOf={(row, i) => (row.kind === 'note' ? row.note.id : `section-${i}`)}
          render={(row) =>
            row.kind === 'section' ? (
              <h3 className="list-section">{row.label}</h3>
            ) : (
              <NoteCard
                note={row.note}
                notebook={row.note.notebook_id ? notebooksById.get(row.note.notebook_id) : undefined}
                tagsById={tagsById}
                selected={row.note.id === props.selected}
                showUnsynced={props.signedIn}
                onSelect={props.onSelect}
                onOpenWindow={props.onOpenWindow}
              />
            )
          }
        />
      )}
    </section>
  );
});
