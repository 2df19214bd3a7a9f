// The screens around the main window: start-up in progress, start-up failed, and the sign-in
// screen of a build whose backend is not configured (it offers the local mode only).
import { useLanguage } from '../i18n/useI18n';
import { WordMark } from './icons';

export const UI_VERSION = '0.1.0';

export function BootScreen() {
  return (
    <main className="boot-screen" data-testid="boot-screen" aria-busy="true">
      <WordMark />
      <div className="progress" role="progressbar" aria-valuetext="…">
        <span />
      </div>
    </main>
  );
}

export function FailureScreen({ error, offline, onRetry }: { error: string; offline: boolean; onRetry: () => void }) {
  const { t } = useLanguage();
  return (
    <main className="boot-screen failed" data-testid="failure-screen" role="alert">
      <WordMark />
      <p>{t('boot.failed', { error })}</p>
      {offline && <p className="muted">{t('boot.offline')}</p>}
      <button type="button" className="primary" onClick={onRetry}>
        {t('boot.retry')}
      </button>
    </main>
  );
}

export function LocalOnlySignIn({ onLocal }: { onLocal: () => void }) {
  const { t } = useLanguage();
  return (
    <main className="boot-screen signin" data-testid="signin-screen">
      <WordMark />
      <h1>{t('auth.title')}</h1>
      <p className="muted">{t('auth.sub')}</p>
      <button type="button" className="primary" onClick={onLocal} autoFocus>
        {t('auth.local')}
      </button>
      <p className="muted small">{t('auth.notConfigured')}</p>
      <footer className="version">UI {UI_VERSION}</footer>
    </main>
  );
}
