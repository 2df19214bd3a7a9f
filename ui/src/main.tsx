import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { hostAdapter } from './host/adapter';
import { installLinkInterception } from './host/links';
import { StartPage } from './shell/StartPage';
import { UpdateNotice } from './shell/UpdateNotice';
import './styles.css';

async function start() {
  const host = await hostAdapter();
  installLinkInterception(document, (url) => {
    host.OpenInBrowser(url).catch((e: unknown) => console.warn('cannot open link', e));
  });
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <StartPage host={host} />
      <UpdateNotice host={host} />
    </StrictMode>,
  );
}

void start();
