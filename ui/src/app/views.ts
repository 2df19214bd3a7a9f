// What the main window shows for a view: its title, the empty state, the list's sections and
// the colour of the next notebook. Pure functions of the view and the repository's answers.
import type { Notebook, NoteCounts, NoteSummary, Tag } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';

export type View =
  | { kind: 'all' }
  | { kind: 'pinned' }
  | { kind: 'tasks' }
  | { kind: 'calendar' }
  | { kind: 'archive' }
  | { kind: 'trash' }
  | { kind: 'notebook'; id: string }
  | { kind: 'tag'; id: string };

export const NAV_VIEWS = ['all', 'pinned', 'tasks', 'archive', 'trash'] as const;
export type NavView = (typeof NAV_VIEWS)[number];

export const NOTEBOOK_PALETTE = ['#ff4d5e', '#ff9a1f', '#ffd166', '#5ad1a8', '#5aa9ff', '#b48cff', '#ff7ac6'] as const;
export const NOTEBOOK_NAME_CHARS = 200;

export function nextNotebookColour(listed: number): string {
  return NOTEBOOK_PALETTE[listed % NOTEBOOK_PALETTE.length];
}

export function sameView(a: View, b: View): boolean {
  return a.kind === b.kind && ('id' in a ? a.id : null) === ('id' in b ? b.id : null);
}

/** The repository's list options for a view (the calendar lists nothing of its own). */
export function listOptions(view: View, query: string) {
  switch (view.kind) {
    case 'notebook':
      return { view: 'all', notebookId: view.id, query };
    case 'tag':
      return { view: 'all', tagId: view.id, query };
    case 'calendar':
      return { view: 'all', query };
    default:
      return { view: view.kind, query };
  }
}

export function viewTitle(view: View, query: string, t: Translate, notebooks: readonly Notebook[], tags: readonly Tag[]): string {
  if (query.trim() !== '') return t('list.results');
  switch (view.kind) {
    case 'notebook':
      return notebooks.find((n) => n.id === view.id)?.name || t('note.untitled');
    case 'tag':
      return `#${tags.find((g) => g.id === view.id)?.name ?? ''}`;
    default:
      return t(`nav.${view.kind}`);
  }
}

export type EmptyState = {
  title: string;
  body: string;
  /** The state's button: clear the search, go back to all notes, or write a note. */
  action: 'clearSearch' | 'backAll' | 'write' | null;
  welcome: boolean;
};

export function emptyState(
  view: View,
  query: string,
  counts: Pick<NoteCounts, 'all' | 'archive' | 'trash'>,
  writable: boolean,
  t: Translate,
): EmptyState {
  if (query.trim() !== '') {
    return { title: t('empty.noMatchTitle'), body: t('empty.noMatch', { q: query.trim() }), action: 'clearSearch', welcome: false };
  }
  if (view.kind === 'trash') {
    return { title: t('empty.trash'), body: t('empty.trashHint'), action: 'backAll', welcome: false };
  }
  if (writable && counts.all === 0 && counts.archive === 0 && counts.trash === 0) {
    return { title: t('empty.welcomeTitle'), body: t('empty.welcomeBody'), action: 'write', welcome: true };
  }
  const notebook = view.kind === 'notebook';
  const body = !writable ? t('empty.readOnly') : notebook ? t('empty.notebookHint') : t('empty.noneHint');
  return {
    title: notebook ? t('empty.notebookTitle') : t('empty.none'),
    body,
    action: writable ? 'write' : null,
    welcome: false,
  };
}

export type ListRow = { kind: 'section'; label: string } | { kind: 'note'; note: NoteSummary };

/** The list's rows: in the "all" view, "Pinned" and "Notes" headers when both kinds are listed. */
export function listRows(view: View, query: string, notes: readonly NoteSummary[], t: Translate): ListRow[] {
  const rows: ListRow[] = notes.map((note) => ({ kind: 'note', note }));
  if (view.kind !== 'all' || query.trim() !== '') return rows;
  const firstOther = notes.findIndex((n) => !n.pinned);
  if (firstOther <= 0) return rows;
  rows.splice(firstOther, 0, { kind: 'section', label: t('list.othersSec') });
  rows.unshift({ kind: 'section', label: t('list.pinnedSec') });
  return rows;
}

/** New notes go where the user is looking; views that cannot show a fresh note fall back to all. */
export function placeNewNote(view: View): { fields: { notebook_id?: string; tag_ids?: string[] }; view: View } {
  switch (view.kind) {
    case 'notebook':
      return { fields: { notebook_id: view.id }, view };
    case 'tag':
      return { fields: { tag_ids: [view.id] }, view };
    case 'all':
      return { fields: {}, view };
    default:
      return { fields: {}, view: { kind: 'all' } };
  }
}
