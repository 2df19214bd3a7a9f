import { afterEach, describe, expect, it } from 'vitest';
import { noteTarget, runStartup, setSignIn, type Screen } from './startup';

const SESSION = { workspaceId: '00000000-0000-4000-8000-000000000001', database: 'korvel-notes-local', local: true, seeded: true } as const;
const HOME = { id: 'w1', name: 'My Notes', kind: 'personal', role: 'owner', is_creator: true, member_count: 1, notebook_id: null };
const APP: Screen = { kind: 'app', start: { user: { id: 'u1', email: 'a@example.test' }, workspace: HOME, workspaces: [HOME], offline: false } };

function host(startLocal: () => Promise<unknown> = async () => SESSION) {
  const calls: string[] = [];
  return {
    calls,
    call: (async (op: string) => {
      calls.push(op);
      return startLocal();
    }) as never,
  };
}

async function screens(h: ReturnType<typeof host>, target: ReturnType<typeof noteTarget>): Promise<Screen[]> {
  const shown: Screen[] = [];
  await runStartup(h, target, (s) => shown.push(s));
  return shown;
}

describe('start-up', () => {
  afterEach(() => setSignIn(null));

  it('takes the note from the host over the page query', () => {
    const query = new URLSearchParams('note=q1&ws=w1');
    expect(noteTarget(query, { note: 'h1', workspace: '' })).toEqual({ note: 'h1', workspace: null });
    expect(noteTarget(query, {})).toEqual({ note: 'q1', workspace: 'w1' });
    expect(noteTarget(new URLSearchParams('note=q2&workspace=w2'), null)).toEqual({ note: 'q2', workspace: 'w2' });
    expect(noteTarget(new URLSearchParams(''), {})).toBeNull();
  });

  it('without sign-in, offers the local mode in the main window and opens it in a note window', async () => {
    const main = host();
    expect(await screens(main, null)).toEqual([{ kind: 'signin' }]);
    expect(main.calls).toEqual([]);
    const noteWindow = host();
    expect(await screens(noteWindow, { note: 'n1', workspace: null })).toEqual([{ kind: 'local', session: SESSION }]);
    expect(noteWindow.calls).toEqual(['session.startLocal']);
  });

  it('lets a configured sign-in decide, and falls back when it finds no session', async () => {
    setSignIn({ configured: true, start: async (_, show) => (show(APP), 'app') });
    const signedIn = host();
    expect(await screens(signedIn, { note: 'n1', workspace: null })).toEqual([APP]);
    expect(signedIn.calls).toEqual([]);
    setSignIn({ configured: true, start: async () => 'none' });
    expect(await screens(host(), null)).toEqual([{ kind: 'signin' }]);
  });

  it('shows the failure screen when anything fails, marking a lack of network', async () => {
    const broken = host(async () => {
      throw new Error('disk I/O error');
    });
    expect(await screens(broken, { note: 'n1', workspace: null })).toEqual([{ kind: 'failed', error: 'disk I/O error', offline: false }]);
    setSignIn({
      configured: true,
      start: async () => {
        throw Object.assign(new Error('no workspace list'), { code: 'offline' });
      },
    });
    expect(await screens(host(), null)).toEqual([{ kind: 'failed', error: 'no workspace list', offline: true }]);
  });
});
