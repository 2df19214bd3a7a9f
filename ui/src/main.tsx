import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from './app/ErrorBoundary';
import { Root } from './app/Root';
import { pageSettings } from './app/pageSettings';
import { hostAdapter } from './host/adapter';
import { installLinkInterception } from './host/links';
import { installSignIn } from './signin/signIn';
import { initLanguage } from './i18n/i18n';
import { UpdateNotice } from './shell/UpdateNotice';
import { initTheme } from './theme/theme';
import './theme/theme.css';
import './app/app.css';

async function start() {
  const host = await hostAdapter();
  pageSettings.connect(host);
  if (host.available) await installSignIn(host);
  initLanguage();
  initTheme();
  installLinkInterception(document, (url) => {
    host.OpenInBrowser(url).catch((e: unknown) => console.warn('cannot open link', e));
  });
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <ErrorBoundary>
        <Root host={host} />
      </ErrorBoundary>
      <UpdateNotice host={host} />
    </StrictMode>,
  );
}

void start();
