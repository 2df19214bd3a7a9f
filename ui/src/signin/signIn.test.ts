import { describe, expect, it, vi } from 'vitest';
import type { AuthPayload, SignedInStart } from '../host/contract.gen';
import type { Screen } from '../app/startup';
import { createSignIn, NO_URL, UNFINISHED, type AttemptState } from './signIn';

const USER = { id: 'u1', email: 'a@example.test' };
const HOME = { id: 'w1', name: 'My Notes', kind: 'personal', role: 'owner', is_creator: true, member_count: 1, notebook_id: null };
const START: SignedInStart = { user: USER, workspace: HOME, workspaces: [HOME], offline: false };
// The application screen carries the start, so the window opens on its workspace.
const APP = { kind: 'app', start: expect.objectContaining({ workspace: HOME }) };

function failure(code: string, message: string, details: Record<string, unknown> = {}) {
  return Object.assign(new Error(message), { code, details });
}

type Answers = Partial<Record<string, (...args: unknown[]) => unknown>>;

// The page's side of the bridge: every core answer is scripted per test, every call recorded.
function fakeHost(answers: Answers) {
  const calls: [string, ...unknown[]][] = [];
  const listeners = new Map<string, (payload: never) => void>();
  const host = {
    call: (async (op: string, ...args: unknown[]) => {
      calls.push([op, ...args]);
      const answer = answers[op];
      if (!answer) throw new Error(`unexpected ${op}`);
      return answer(...args);
    }) as never,
    StartAuthListener: vi.fn(async () => (answers.StartAuthListener ? answers.StartAuthListener() : 'http://127.0.0.1:52847/callback')) as never,
    OpenInBrowser: vi.fn(async () => undefined) as never,
    EventsOn: ((name: string, listener: (payload: never) => void) => {
      listeners.set(name, listener);
      return () => listeners.delete(name);
    }) as never,
  };
  const fire = (name: string, payload: unknown) => (listeners.get(name) as ((p: unknown) => void) | undefined)?.(payload);
  return {
    host,
    calls,
    fire,
    callback: (p: Partial<AuthPayload>) => fire('auth-callback', { code: '', state: '', error: '', errorDescription: '', integration: '', service: '', ...p }),
  };
}

const configured = { 'auth.config': () => ({ configured: true, serviceOrigin: 'https://notes.example', problem: '' }) };

async function flush() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe('start-up with sign-in', () => {
  it.each([
    {
      what: 'a restored session enters the note window’s workspace',
      answers: { 'auth.restoreSession': () => ({ user: USER, offline: false }), 'auth.enterSignedIn': () => START },
      target: { note: 'n1', workspace: 'w9' },
      result: 'app',
      calls: [['auth.restoreSession', true], ['auth.enterSignedIn', 'w9']],
    },
    {
      what: 'offline without a session starts as the last user in the cached workspace',
      answers: { 'auth.restoreSession': () => ({ user: null, offline: true }), 'auth.startOffline': () => ({ ...START, offline: true }) },
      target: null,
      result: 'app',
      calls: [['auth.restoreSession', true], ['auth.startOffline', '']],
    },
    {
      what: 'offline with nothing cached goes on to the sign-in screen',
      answers: { 'auth.restoreSession': () => ({ user: null, offline: true }), 'auth.startOffline': () => null },
      target: null,
      result: 'none',
      calls: [['auth.restoreSession', true], ['auth.startOffline', '']],
    },
    {
      what: 'no session and online: the sign-in screen',
      answers: { 'auth.restoreSession': () => ({ user: null, offline: false }) },
      target: null,
      result: 'none',
      calls: [['auth.restoreSession', true]],
    },
  ])('$what', async ({ answers, target, result, calls }) => {
    const fake = fakeHost({ ...configured, ...answers });
    const flow = await createSignIn(fake.host, () => true);
    const shown: Screen[] = [];
    expect(await flow.start(target, (s) => shown.push(s))).toBe(result);
    expect(fake.calls.slice(1)).toEqual(calls);
    expect(shown).toEqual(result === 'app' ? [APP] : []);
    expect(flow.current()?.workspace.id ?? null).toBe(result === 'app' ? 'w1' : null);
  });

  it('reports the platform’s offline flag and turns a listing without network into the offline failure', async () => {
    const fake = fakeHost({
      ...configured,
      'auth.restoreSession': () => ({ user: USER, offline: true }),
      'auth.enterSignedIn': () => {
        throw failure('network', 'Could not connect');
      },
    });
    const flow = await createSignIn(fake.host, () => false);
    await expect(flow.start(null, () => undefined)).rejects.toMatchObject({ code: 'offline' });
    expect(fake.calls[1]).toEqual(['auth.restoreSession', false]);
  });

  it('offers only the local mode when the core has no backend', async () => {
    const flow = await createSignIn(fakeHost({ 'auth.config': () => ({ configured: false, serviceOrigin: '', problem: '' }) }).host);
    expect(flow.configured).toBe(false);
  });
});

describe('the browser sign-in', () => {
  async function waiting(extra: Answers = {}) {
    const fake = fakeHost({
      ...configured,
      'auth.restoreSession': () => ({ user: null, offline: false }),
      'auth.beginSignIn': () => 'https://backend.example/auth/v1/authorize?x',
      ...extra,
    });
    const flow = await createSignIn(fake.host, () => true);
    const shown: Screen[] = [];
    await flow.start(null, (s) => shown.push(s));
    const states: AttemptState[] = [];
    flow.onAttempt((s) => states.push(s));
    await flow.beginGoogle();
    return { fake, flow, shown, states };
  }

  it('opens the address in the browser and waits; Cancel ends the wait', async () => {
    const { fake, flow } = await waiting();
    expect(fake.calls.at(-1)).toEqual(['auth.beginSignIn', 'http://127.0.0.1:52847/callback']);
    expect(fake.host.OpenInBrowser).toHaveBeenCalledWith('https://backend.example/auth/v1/authorize?x');
    expect(flow.attempt()).toEqual({ kind: 'waiting' });
    flow.cancel();
    expect(flow.attempt()).toEqual({ kind: 'idle' });
  });

  it.each([
    { what: 'the listener cannot start', extra: { StartAuthListener: () => Promise.reject(failure('host', 'cannot listen on 127.0.0.1:52847 (is another Verdalis already running?): bind: Address in use')) }, state: { kind: 'failed', message: 'cannot listen on 127.0.0.1:52847 (is another Verdalis already running?): bind: Address in use', key: false } },
    { what: 'no address comes back', extra: { 'auth.beginSignIn': () => '' }, state: { kind: 'failed', message: NO_URL, key: true } },
    { what: 'a failure without a message', extra: { 'auth.beginSignIn': () => Promise.reject({}) }, state: { kind: 'failed', message: UNFINISHED, key: true } },
  ])('shows why when $what', async ({ extra, state }) => {
    const { flow, fake } = await waiting(extra as Answers);
    expect(flow.attempt()).toEqual(state);
    expect(fake.host.OpenInBrowser).not.toHaveBeenCalled();
  });

  it.each([
    { what: 'an integration’s callback is not ours', payload: { integration: 'connected', code: 'c' }, state: { kind: 'waiting' }, app: false },
    { what: 'neither code nor error is ignored', payload: { state: 's' }, state: { kind: 'waiting' }, app: false },
    { what: 'an error shows its description', payload: { error: 'access_denied', errorDescription: 'No' }, state: { kind: 'failed', message: 'No', key: false }, app: false },
    { what: 'an error without description shows the error', payload: { error: 'access_denied' }, state: { kind: 'failed', message: 'access_denied', key: false }, app: false },
    { what: 'a code signs in and enters the application', payload: { code: 'c1' }, state: { kind: 'idle' }, app: true },
  ])('$what', async ({ payload, state, app }) => {
    const { fake, flow, shown } = await waiting({ 'auth.completeSignIn': () => USER, 'auth.enterSignedIn': () => START });
    fake.callback(payload);
    await flush();
    expect(flow.attempt()).toEqual(state);
    expect(shown).toEqual(app ? [APP] : []);
    if (app) expect(fake.calls.slice(-2)).toEqual([['auth.completeSignIn', 'c1'], ['auth.enterSignedIn', '']]);
  });

  it('a refused code leaves the screen as it was and shows the error', async () => {
    const { fake, flow, shown } = await waiting({
      'auth.completeSignIn': () => {
        throw failure('invalid_grant', 'code expired');
      },
    });
    fake.callback({ code: 'old' });
    await flush();
    expect(flow.attempt()).toEqual({ kind: 'failed', message: 'code expired', key: false });
    expect(shown).toEqual([]);
  });
});

describe('sign-out', () => {
  it('asks first when changes have not synced, then signs out when confirmed', async () => {
    let discard = false;
    const fake = fakeHost({
      ...configured,
      'auth.signOut': (d) => {
        discard = d as boolean;
        if (!discard) throw failure('unsynced', 'Some changes haven’t synced yet', { count: 3 });
      },
    });
    const flow = await createSignIn(fake.host);
    expect(await flow.signOut(false)).toEqual({ confirm: 3 });
    expect(await flow.signOut(true)).toBe('done');
    expect(discard).toBe(true);
  });

  it('passes other failures on', async () => {
    const fake = fakeHost({
      ...configured,
      'auth.signOut': () => {
        throw failure('db', 'disk I/O error');
      },
    });
    await expect((await createSignIn(fake.host)).signOut(false)).rejects.toThrow('disk I/O error');
  });
});

describe('signed out while the application runs', () => {
  it.each([
    { what: 'by the user: the sign-in screen at once', own: true, restored: null, signin: true },
    { what: 'elsewhere, and nothing is left: the sign-in screen', own: false, restored: { user: null, offline: false }, signin: true },
    { what: 'elsewhere, but only the network is gone: stays', own: false, restored: { user: null, offline: true }, signin: false },
  ])('$what', async ({ own, restored, signin }) => {
    let first = true;
    const fake = fakeHost({
      ...configured,
      'auth.restoreSession': () => (first ? ((first = false), { user: USER, offline: false }) : restored),
      'auth.enterSignedIn': () => START,
    });
    const flow = await createSignIn(fake.host, () => true);
    const shown: Screen[] = [];
    await flow.start(null, (s) => shown.push(s));
    fake.fire('auth:state', { event: 'SIGNED_OUT', user: null, own });
    await flush();
    expect(shown).toEqual(signin ? [APP, { kind: 'signin' }] : [APP]);
    expect(flow.current()).toBeNull();
  });
});
