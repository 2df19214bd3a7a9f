// What the window shows first. The decision runs once per page load:
//   1. the note-window target, from the page's query and then the host;
//   2. without a configured sign-in, a note window opens the local mode at once and the main
//      window offers the local mode (the sign-in screen);
//   3. with sign-in configured, its own start (restore a session, start offline, ...) decides,
//      and a note window without a session opens the local mode.
// Any failure shows the failure screen.
import type { LocalSession, NoteWindowInfo, SignedInStart } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';

export type Screen =
  | { kind: 'boot' }
  | { kind: 'signin' }
  | { kind: 'local'; session: LocalSession }
  | { kind: 'app'; start: SignedInStart }
  | { kind: 'failed'; error: string; offline: boolean };

export interface NoteTarget {
  note: string;
  workspace: string | null;
}

/**
 * The signed-in side of the start, provided by the sign-in module through `setSignIn`. `start`
 * resolves to the screen it reached ("app"), or "none" when there is no usable session and the
 * sign-in screen (or, in a note window, the local mode) should follow.
 */
export interface SignIn {
  configured: boolean;
  start(target: NoteTarget | null, show: (screen: Screen) => void): Promise<'app' | 'none'>;
}

let signIn: SignIn | null = null;

export function setSignIn(flow: SignIn | null): void {
  signIn = flow;
}

export function noteTarget(fromQuery: URLSearchParams, fromHost: NoteWindowInfo | null): NoteTarget | null {
  if (fromHost?.note) return { note: fromHost.note, workspace: fromHost.workspace || null };
  const note = fromQuery.get('note');
  if (!note) return null;
  return { note, workspace: fromQuery.get('ws') ?? fromQuery.get('workspace') };
}

export async function startLocal(host: Pick<HostAdapter, 'call'>): Promise<Screen> {
  const session = await host.call('session.startLocal');
  return { kind: 'local', session };
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

// The sign-in module reports the lack of network as a failure with code "offline".
function isOffline(e: unknown): boolean {
  return !!e && typeof e === 'object' && (e as { code?: unknown }).code === 'offline';
}

/** The note this window shows alone: the page's query, replaced by the host's answer. */
export async function readNoteTarget(host: Pick<HostAdapter, 'NoteWindowInfo'>, query: URLSearchParams): Promise<NoteTarget | null> {
  return noteTarget(query, await host.NoteWindowInfo().catch(() => null));
}

export async function runStartup(
  host: Pick<HostAdapter, 'call'>,
  target: NoteTarget | null,
  show: (screen: Screen) => void,
): Promise<void> {
  try {
    if (signIn?.configured && (await signIn.start(target, show)) === 'app') return;
    show(target ? await startLocal(host) : { kind: 'signin' });
  } catch (e) {
    show({ kind: 'failed', error: errorText(e), offline: isOffline(e) });
  }
}
