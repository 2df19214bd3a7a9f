// The classic script in public/startup.js that runs before the application.
import SCRIPT from '../../public/startup.js?raw';
import { beforeEach, describe, expect, it } from 'vitest';


type TestWindow = Window & { __VERDALIS_BOOT__?: unknown; __verdalisShowError?: (m: unknown) => void; __verdalisStarted?: boolean };

function run(settings: Record<string, string> | undefined, nav: { languages?: string[]; language?: string; platform?: string; userAgent?: string }, lightSystem = false) {
  const win = window as TestWindow;
  win.__VERDALIS_BOOT__ = settings ? { settings } : undefined;
  const fakeWin = new Proxy(win, {
    get(target, prop) {
      if (prop === 'navigator') return { languages: nav.languages, language: nav.language ?? 'en-US', platform: nav.platform ?? 'Linux x86_64', userAgent: nav.userAgent ?? 'X11' };
      if (prop === 'matchMedia') return (q: string) => ({ matches: q.includes('light') ? lightSystem : !lightSystem });
      const value = Reflect.get(target, prop);
      return typeof value === 'function' ? value.bind(target) : value;
    },
    set(target, prop, value) {
      return Reflect.set(target, prop, value);
    },
  });
  new Function('window', 'document', SCRIPT)(fakeWin, document);
}

describe('the start-up script', () => {
  beforeEach(() => {
    const root = document.documentElement;
    root.removeAttribute('data-theme');
    root.removeAttribute('data-desktop');
    root.lang = '';
    root.dir = '';
    document.body.innerHTML = '<div id="root"><p>app</p></div>';
    (window as TestWindow).__verdalisStarted = false;
  });

  it.each([
    [{ 'vn-theme': 'dark', 'vn-lang': 'ar' }, {}, false, 'dark', 'ar', 'rtl'],
    [{ 'vn-theme': 'light' }, { languages: ['de-DE', 'es-419'] }, false, 'light', 'es', 'ltr'],
    [{ 'vn-theme': 'bogus' }, { languages: ['de'] }, true, 'light', '', ''],
    [undefined, { languages: ['FR-ca'] }, false, 'dark', 'fr', 'ltr'],
  ] as const)('settings %j, browser %j, light system %s -> %s %s %s', (settings, nav, light, theme, lang, dir) => {
    run(settings as Record<string, string> | undefined, nav as never, light);
    const root = document.documentElement;
    expect([root.dataset.theme, root.style.colorScheme, root.lang, root.dir]).toEqual([theme, theme, lang, dir]);
  });

  it('marks a Mac so the title bar leaves room for the window buttons', () => {
    run({}, { platform: 'MacIntel' });
    expect(document.documentElement.dataset.desktop).toBe('mac');
  });

  it('shows start-up failures as escaped text, and leaves a running application alone', () => {
    run({}, {});
    const win = window as TestWindow;
    win.__verdalisShowError!('<img src=x onerror=alert(1)> & more');
    const pre = document.querySelector('#root pre')!;
    expect(pre.textContent).toBe('Verdalis failed to start:\n\n<img src=x onerror=alert(1)> & more');
    expect(document.querySelector('#root img')).toBeNull();

    document.body.innerHTML = '<div id="root"><p>app</p></div>';
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'main.js', lineno: 3, colno: 7 }));
    expect(document.querySelector('#root pre')?.textContent).toBe('Verdalis failed to start:\n\nboom at main.js:3:7');

    document.body.innerHTML = '<div id="root"><p>app</p></div>';
    win.__verdalisStarted = true;
    window.dispatchEvent(new ErrorEvent('error', { message: 'late', error: new Error('late') }));
    expect(document.querySelector('#root p')?.textContent).toBe('app');
  });
});
