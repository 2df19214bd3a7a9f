// Opening things in new browser tabs, for pages that run in a browser rather than a window.

export const AUTH_REDIRECT_URL = 'http://127.0.0.1:52847/callback';

/** The address of this page showing one note: "?note=" + id, plus "&ws=" + workspace when set. */
export function noteTabUrl(win: Window, note: string, workspace: string): string {
  const query = new URLSearchParams({ note });
  if (workspace) query.set('ws', workspace);
  return `${win.location.pathname}?${query.toString()}`;
}

export function openTab(win: Window, url: string): void {
  win.open(url, '_blank', 'noopener');
}

/** The note this page shows, from its own query: {} when there is none. */
export function noteFromQuery(win: Window): { note?: string; workspace?: string } {
  const query = new URLSearchParams(win.location.search);
  const note = query.get('note');
  if (!note) return {};
  return { note, workspace: query.get('ws') ?? '' };
}
