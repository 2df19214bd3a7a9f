// The main window's live view of the workspace: counts, notebooks and tags for the side bar,
// and the notes of the current view and search. Everything is fetched again when the core
// reports a change; a list answer that arrives after a newer request started is dropped, so
// fast typing in the search field never shows an older query's results.
import { useEffect, useRef, useState } from 'react';
import type { Notebook, NoteCounts, NoteSummary, Tag } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { listOptions, type View } from './views';

export const NO_COUNTS: NoteCounts = { all: 0, pinned: 0, archive: 0, trash: 0, tasks: 0, notebooks: {}, tags: {} };

export interface WorkspaceState {
  counts: NoteCounts;
  notebooks: Notebook[];
  trashedNotebooks: Notebook[];
  tags: Tag[];
  notes: NoteSummary[];
  /** False until the first list for the current view and search has arrived. */
  listed: boolean;
}

type Repo = Pick<HostAdapter, 'call' | 'EventsOn'>;

/** A counter that moves whenever the core reports a change of the workspace. */
export function useRepoRevision(host: Repo): number {
  const [revision, setRevision] = useState(0);
  useEffect(() => host.EventsOn('repo:changed', () => setRevision((r) => r + 1)), [host]);
  return revision;
}

export function useWorkspace(host: Repo, view: View, query: string, onError: (e: unknown) => void): WorkspaceState {
  const revision = useRepoRevision(host);
  const [side, setSide] = useState({ counts: NO_COUNTS, notebooks: [] as Notebook[], trashedNotebooks: [] as Notebook[], tags: [] as Tag[] });
  const [list, setList] = useState<{ notes: NoteSummary[]; listed: boolean }>({ notes: [], listed: false });
  const latest = useRef(0);
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    let live = true;
    Promise.all([
      host.call('repo.counts'),
      host.call('repo.listNotebooks', undefined),
      host.call('repo.listNotebooks', { trashed: true }),
      host.call('repo.listTags'),
    ]).then(
      ([counts, notebooks, trashedNotebooks, tags]) => live && setSide({ counts, notebooks, trashedNotebooks, tags }),
      (e) => live && report.current(e),
    );
    return () => {
      live = false;
    };
  }, [host, revision]);

  useEffect(() => {
    const ticket = ++latest.current;
    // The calendar and the tasks board draw their own screens instead of a note list.
    if (view.kind === 'calendar' || view.kind === 'tasks') {
      setList({ notes: [], listed: true });
      return;
    }
    host.call('repo.listNotes', listOptions(view, query)).then(
      (notes) => ticket === latest.current && setList({ notes, listed: true }),
      (e) => ticket === latest.current && report.current(e),
    );
  }, [host, revision, view, query]);

  return { ...side, ...list };
}
