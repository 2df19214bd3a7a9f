// The colour theme: a saved "light" or "dark", or "system" (nothing saved) which follows the
// operating system's preference and re-applies when it changes.
import { pageSettings, type SettingsStore } from '../app/pageSettings';

export type ThemeSetting = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export const THEME_KEY = 'vn-theme';
export const THEME_COLOURS: Readonly<Record<Theme, string>> = { light: '#f5faf6', dark: '#08130d' };
const CYCLE: Readonly<Record<ThemeSetting, ThemeSetting>> = { system: 'light', light: 'dark', dark: 'system' };

type MatchMedia = (query: string) => Pick<MediaQueryList, 'matches' | 'addEventListener'>;

let store: SettingsStore = pageSettings;
let matchMedia: MatchMedia | undefined = typeof window !== 'undefined' ? window.matchMedia?.bind(window) : undefined;
let watchingSystem = false;
const listeners = new Set<() => void>();

export function getThemeSetting(): ThemeSetting {
  try {
    const saved = store.get(THEME_KEY);
    return saved === 'light' || saved === 'dark' ? saved : 'system';
  } catch {
    return 'system';
  }
}

export function nextThemeSetting(setting: ThemeSetting = getThemeSetting()): ThemeSetting {
  return CYCLE[setting];
}

export function effectiveTheme(setting: ThemeSetting = getThemeSetting()): Theme {
  if (setting !== 'system') return setting;
  try {
    return matchMedia && !matchMedia('(prefers-color-scheme: dark)').matches ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(): void {
  const theme = effectiveTheme();
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.style.colorScheme = theme;
  let meta = document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'theme-color';
    document.head.append(meta);
  }
  meta.content = THEME_COLOURS[theme];
  watchSystemOnce();
}

function watchSystemOnce(): void {
  if (watchingSystem || !matchMedia) return;
  watchingSystem = true;
  try {
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (getThemeSetting() === 'system') {
        applyTheme();
        notify();
      }
    });
  } catch {
    // A system that cannot be asked never changes either.
  }
}

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function setThemeSetting(setting: ThemeSetting): void {
  if (setting === 'system') store.remove(THEME_KEY);
  else store.set(THEME_KEY, setting);
  applyTheme();
  notify();
}

export function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Replaces the settings store and the system query (tests, and the page's start). */
export function initTheme(settings: SettingsStore = pageSettings, media: MatchMedia | undefined = matchMedia): void {
  store = settings;
  matchMedia = media;
  watchingSystem = false;
  applyTheme();
}
