// The signed-in side of the window: restoring the saved session at start, the browser sign-in
// (loopback callback, code exchange in the core), entering the signed-in application, and
// sign-out. The core holds the session and talks to the backend; this module only decides
// what the window shows and what the user is told.
import type { AuthPayload, SignedInStart } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { setSignIn, type NoteTarget, type Screen, type SignIn } from '../app/startup';

type Host = Pick<HostAdapter, 'call' | 'StartAuthListener' | 'OpenInBrowser' | 'EventsOn'>;

/** Texts the screen shows for a failed attempt when the error carries none of its own. */
export const UNFINISHED = 'auth.unfinished';
export const NO_URL = 'auth.noUrl';

export type AttemptState = { kind: 'idle' } | { kind: 'waiting' } | { kind: 'failed'; message: string; key: boolean };

export interface SignInFlow extends SignIn {
  serviceOrigin: string;
  /** The start that brought the window to "app": who, which workspace, whether offline. */
  current(): SignedInStart | null;
  /** "Continue with Google": the listener, the address, the browser; then waiting. */
  beginGoogle(): Promise<void>;
  cancel(): void;
  attempt(): AttemptState;
  onAttempt(listener: (state: AttemptState) => void): () => void;
  /** Signs out; with unsynced changes and no confirmation it resolves "confirm" and does nothing. */
  signOut(discardUnsynced: boolean): Promise<'done' | { confirm: number }>;
}

function codeOf(e: unknown): string {
  return e && typeof e === 'object' && typeof (e as { code?: unknown }).code === 'string' ? (e as { code: string }).code : '';
}

function messageOf(e: unknown): string {
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return '';
}

// A start that needs the network and has none shows the failure screen's offline note.
function asStartFailure(e: unknown): unknown {
  const code = codeOf(e);
  if (code === 'network' || code === 'timeout') return Object.assign(new Error(messageOf(e) || code), { code: 'offline' });
  return e;
}

export async function createSignIn(
  host: Host,
  online: () => boolean = () => navigator.onLine,
): Promise<SignInFlow> {
  const config = await host.call('auth.config').catch(() => ({ configured: false, serviceOrigin: '', problem: '' }));
  let started: SignedInStart | null = null;
  let state: AttemptState = { kind: 'idle' };
  let target: NoteTarget | null = null;
  let show: ((screen: Screen) => void) | null = null;
  let listening = false;
  const listeners = new Set<(s: AttemptState) => void>();

  const setState = (next: AttemptState) => {
    state = next;
    for (const l of listeners) l(next);
  };
  const fail = (e: unknown, fallbackKey = UNFINISHED) => {
    const message = messageOf(e);
    setState(message ? { kind: 'failed', message, key: false } : { kind: 'failed', message: fallbackKey, key: true });
  };

  const enter = async () => {
    const start = await host.call('auth.enterSignedIn', target?.workspace ?? '');
    started = start;
    show?.({ kind: 'app', start });
  };

  const onCallback = (payload: AuthPayload) => {
    if (payload.integration) return; // the settings page's integrations
    if (payload.error) {
      fail({ message: payload.errorDescription || payload.error });
      return;
    }
    if (!payload.code) return;
    host
      .call('auth.completeSignIn', payload.code)
      .then(enter)
      .then(
        () => setState({ kind: 'idle' }),
        (e) => fail(e),
      );
  };

  return {
    configured: config.configured,
    serviceOrigin: config.serviceOrigin,
    current: () => started,
    attempt: () => state,
    onAttempt(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    async start(noteTarget, showScreen) {
      target = noteTarget;
      show = showScreen;
      if (!listening) {
        listening = true;
        host.EventsOn('auth-callback', onCallback);
        host.EventsOn('auth:state', (change) => {
          if (change.event !== 'SIGNED_OUT') return;
          started = null;
          if (change.own) {
            show?.({ kind: 'signin' });
            return;
          }
          // Ended elsewhere: keep working offline if that is all it was.
          host.call('auth.restoreSession', online()).then(
            (again) => {
              if (!again.user && !again.offline) show?.({ kind: 'signin' });
            },
            () => show?.({ kind: 'signin' }),
          );
        });
      }
      const restored = await host.call('auth.restoreSession', online());
      try {
        if (restored.user) {
          await enter();
          return 'app';
        }
        if (restored.offline) {
          const offline = await host.call('auth.startOffline', noteTarget?.workspace ?? '');
          if (offline) {
            started = offline;
            showScreen({ kind: 'app', start: offline });
            return 'app';
          }
        }
      } catch (e) {
        throw asStartFailure(e);
      }
      return 'none';
    },

    async beginGoogle() {
      try {
        const redirect = await host.StartAuthListener();
        const url = await host.call('auth.beginSignIn', redirect);
        if (!url) {
          fail(null, NO_URL);
          return;
        }
        await host.OpenInBrowser(url);
        setState({ kind: 'waiting' });
      } catch (e) {
        fail(e);
      }
    },

    cancel() {
      if (state.kind === 'waiting') setState({ kind: 'idle' });
    },

    async signOut(discardUnsynced) {
      try {
        await host.call('auth.signOut', discardUnsynced);
      } catch (e) {
        if (codeOf(e) !== 'unsynced') throw e;
        const details = (e as { details?: { count?: unknown } }).details;
        return { confirm: typeof details?.count === 'number' ? details.count : 1 };
      }
      started = null;
      return 'done';
    },
  };
}

let active: SignInFlow | null = null;

/** The page's sign-in, once the host is known; the start-up and the sign-in screen use it. */
export async function installSignIn(host: Host): Promise<SignInFlow> {
  active = await createSignIn(host);
  setSignIn(active);
  return active;
}

export function activeSignIn(): SignInFlow | null {
  return active;
}
