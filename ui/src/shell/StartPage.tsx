// The first screen: proves the page reaches its host both ways (a call and an event).
import { useEffect, useState } from 'react';
import type { AuthPayload } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import './start-page.css';

interface Props {
  host: HostAdapter;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function StartPage({ host }: Props) {
  const [platform, setPlatform] = useState('…');
  const [pong, setPong] = useState('…');
  const [pongEvent, setPongEvent] = useState('waiting');
  const [auth, setAuth] = useState<AuthPayload | null>(null);

  useEffect(() => {
    const offPong = host.EventsOn('core:pong', (payload) => setPongEvent(payload.text));
    const offAuth = host.EventsOn('auth-callback', (payload) => setAuth(payload));
    host.Platform().then(setPlatform, (e) => setPlatform(errorText(e)));
    host.call('core.ping', 'hello').then(
      (answer) => setPong(`${answer.pong} (core ${answer.version})`),
      (e) => setPong(errorText(e)),
    );
    return () => {
      offPong();
      offAuth();
    };
  }, [host]);

  return (
    <main className="start">
      <h1>Verdalis</h1>
      <p className="tagline">Notes on this computer, offline first. Synced notes are not end-to-end encrypted yet.</p>
      <dl className="status">
        <dt>Host</dt>
        <dd data-testid="host">{host.available ? 'connected' : 'not available (browser only)'}</dd>
        <dt>Platform</dt>
        <dd data-testid="platform">{platform}</dd>
        <dt>Core</dt>
        <dd data-testid="pong">{pong}</dd>
        <dt>Core event</dt>
        <dd data-testid="pong-event">{pongEvent}</dd>
        <dt>Sign-in callback</dt>
        <dd data-testid="auth-event">{auth ? `code ${auth.code}, state ${auth.state}` : 'none'}</dd>
      </dl>
    </main>
  );
}
