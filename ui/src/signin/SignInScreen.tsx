// The sign-in screen of a deployment with a backend: "Continue with Google" (the browser does
// the rest), the wait for the browser to come back, the local mode, and what went wrong.
import { useEffect, useState } from 'react';
import { WordMark } from '../app/icons';
import { UI_VERSION } from '../app/StartScreens';
import { useLanguage } from '../i18n/useI18n';
import type { HostAdapter } from '../host/types';
import type { AttemptState, SignInFlow } from './signIn';
import './signin.css';

const APP_NAME = 'Verdalis';

// "By continuing you agree to our {terms} and {privacy}." with both as links, in any language's
// word order.
function Agreement({ onOpen }: { onOpen: (path: string) => void }) {
  const { t } = useLanguage();
  const parts = t('auth.agree2', { terms: '\u0000terms\u0000', privacy: '\u0000privacy\u0000' }).split('\u0000');
  return (
    <p className="muted small">
      {parts.map((part, i) =>
        part === 'terms' || part === 'privacy' ? (
          <button key={i} type="button" className="link" onClick={() => onOpen(`/${part}`)}>
            {t(`auth.${part}`)}
          </button>
        ) : (
          part
        ),
      )}
    </p>
  );
}

export function SignInScreen({
  flow,
  host,
  onLocal,
}: {
  flow: SignInFlow;
  host: Pick<HostAdapter, 'OpenInBrowser'>;
  onLocal: () => void;
}) {
  const { t } = useLanguage();
  const [attempt, setAttempt] = useState<AttemptState>(flow.attempt());
  useEffect(() => flow.onAttempt(setAttempt), [flow]);
  const openPage = (path: string) => {
    host.OpenInBrowser(flow.serviceOrigin + path).catch(() => undefined);
  };

  return (
    <main className="boot-screen signin" data-testid="signin-screen">
      <WordMark />
      <h1>{t('auth.title', { app: APP_NAME })}</h1>
      <p className="muted">{t('auth.sub')}</p>
      {attempt.kind === 'waiting' ? (
        <div className="signin-waiting" role="status">
          <p>{t('auth.waiting')}</p>
          <button type="button" onClick={() => flow.cancel()}>
            {t('auth.cancel')}
          </button>
        </div>
      ) : (
        <>
          {attempt.kind === 'failed' && (
            <p className="signin-error" role="alert">
              {attempt.key ? t(attempt.message) : attempt.message}
            </p>
          )}
          <button type="button" className="primary" onClick={() => void flow.beginGoogle()} autoFocus>
            {t('auth.google')}
          </button>
          <Agreement onOpen={openPage} />
          <button type="button" onClick={onLocal}>
            {t('auth.local')}
          </button>
        </>
      )}
      <footer className="version">UI {UI_VERSION}</footer>
    </main>
  );
}
