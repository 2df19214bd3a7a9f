// The page's root: runs the start-up decision and shows the screen it reaches.
import { useCallback, useEffect, useState } from 'react';
import type { HostAdapter } from '../host/types';
import { StartPage } from '../shell/StartPage';
import { SignInScreen } from '../signin/SignInScreen';
import { activeSignIn } from '../signin/signIn';
import { reportToSync } from '../sync/reports';
import { MainWindow } from './MainWindow';
import { BootScreen, FailureScreen, LocalOnlySignIn } from './StartScreens';
import { errorText, readNoteTarget, runStartup, startLocal, type NoteTarget, type Screen } from './startup';

// The main window on the signed-in workspace; the core hears when the network or the window's
// visibility changes, so sync runs when they come back.
function SignedInWindow({ host, workspaceId, noteWindow }: { host: HostAdapter; workspaceId: string; noteWindow: string | null }) {
  useEffect(() => reportToSync(host, window, document), [host]);
  return <MainWindow host={host} workspaceId={workspaceId} noteWindow={noteWindow} signedIn />;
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
    case 'local':
      return <MainWindow host={host} workspaceId={screen.session.workspaceId} noteWindow={target?.note ?? null} />;
    case 'app':
      return <SignedInWindow host={host} workspaceId={screen.start.workspace.id} noteWindow={target?.note ?? null} />;
  }
}
