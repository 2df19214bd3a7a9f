// The page's root: runs the start-up decision and shows the screen it reaches.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { SignedInStart } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { StartPage } from '../shell/StartPage';
import { SignInScreen } from '../signin/SignInScreen';
import { activeSignIn } from '../signin/signIn';
import { reportToSync } from '../sync/reports';
import { MainWindow, type SignedInAccount } from './MainWindow';
import { BootScreen, FailureScreen, LocalOnlySignIn } from './StartScreens';
import { errorText, readNoteTarget, runStartup, startLocal, type NoteTarget, type Screen } from './startup';

// The main window on the signed-in workspace; the core hears when the network or the window's
// visibility changes, so sync runs when they come back.
function SignedInWindow({ host, start, noteWindow }: { host: HostAdapter; start: SignedInStart; noteWindow: string | null }) {
  useEffect(() => reportToSync(host, window, document), [host]);
  const account = useMemo<SignedInAccount | undefined>(() => {
    const flow = activeSignIn();
    return flow ? { email: start.user.email, signOut: (discard) => flow.signOut(discard) } : undefined;
  }, [start.user.email]);
  return <MainWindow host={host} workspaceId={start.workspace.id} noteWindow={noteWindow} signedIn account={account} />;
}

export function Root({ host, reload = () => window.location.reload() }: { host: HostAdapter; reload?: () => void }) {
  const [screen, setScreen] = useState<Screen>({ kind: 'boot' });
  const [target, setTarget] = useState<NoteTarget | null>(null);
  const query = new URLSearchParams(window.location.search);
  const diagnostics = query.has('diagnostics');

  useEffect(() => {
    if (diagnostics) return;
    let live = true;
    const show = (next: Screen) => live && setScreen(next);
    readNoteTarget(host, new URLSearchParams(window.location.search)).then((found) => {
      if (!live) return;
      setTarget(found);
      return runStartup(host, found, show);
    });
    return () => {
      live = false;
    };
  }, [host, diagnostics]);

  const openLocal = useCallback(() => {
    setScreen({ kind: 'boot' });
    startLocal(host).then(setScreen, (e) => setScreen({ kind: 'failed', error: errorText(e), offline: false }));
  }, [host]);

  useEffect(() => {
    if (screen.kind === 'local' || screen.kind === 'app') {
      (window as Window & { __verdalisStarted?: boolean }).__verdalisStarted = true;
    }
  }, [screen.kind]);

  // The connection check of the host, the core and their events ("?diagnostics").
  if (diagnostics) return <StartPage host={host} />;
  switch (screen.kind) {
    case 'boot':
      return <BootScreen />;
    case 'failed':
      return <FailureScreen error={screen.error} offline={screen.offline} onRetry={reload} />;
    case 'signin': {
      const flow = activeSignIn();
      if (flow?.configured) return <SignInScreen flow={flow} host={host} onLocal={openLocal} />;
      return <LocalOnlySignIn onLocal={openLocal} />;
    }
    case 'local': {
      // Signing in needs a configured backend; the local notes stay as they are.
      const canSignIn = activeSignIn()?.configured === true;
      return (
        <MainWindow
          host={host}
          workspaceId={screen.session.workspaceId}
          noteWindow={target?.note ?? null}
          onSignIn={canSignIn ? () => setScreen({ kind: 'signin' }) : undefined}
        />
      );
    }
    case 'app':
      return <SignedInWindow host={host} start={screen.start} noteWindow={target?.note ?? null} />;
  }
}
