import { beforeEach, describe, expect, it } from 'vitest';
import { memorySettings } from '../app/pageSettings';
import { applyTheme, effectiveTheme, getThemeSetting, initTheme, nextThemeSetting, setThemeSetting, subscribeTheme } from './theme';

// A system colour preference the test can flip, with the change event a real one sends.
function fakeSystem(dark: boolean) {
  const listeners: Array<() => void> = [];
  const media = (query: string) => ({
    get matches() {
      return query.includes('dark') ? dark : !dark;
    },
    addEventListener: (_: string, fn: () => void) => void listeners.push(fn),
  });
  return {
    media: media as unknown as (q: string) => MediaQueryList,
    set(next: boolean) {
      dark = next;
      listeners.forEach((fn) => fn());
    },
    listeners,
  };
}

const root = () => document.documentElement;
const meta = () => document.querySelector<HTMLMetaElement>('meta[name="theme-color"]')?.content;

describe('theme', () => {
  let settings: ReturnType<typeof memorySettings>;
  let system: ReturnType<typeof fakeSystem>;

  beforeEach(() => {
    settings = memorySettings();
    system = fakeSystem(false);
    initTheme(settings, system.media);
  });

  it('cycles system, light, dark and back', () => {
    expect(['system', 'light', 'dark'].map((s) => nextThemeSetting(s as never))).toEqual(['light', 'dark', 'system']);
  });

  it('saves light and dark, forgets the setting for system, and applies each', () => {
    let told = 0;
    const off = subscribeTheme(() => told++);
    setThemeSetting('dark');
    expect([settings.get('vn-theme'), root().dataset.theme, root().style.colorScheme, meta()]).toEqual(['dark', 'dark', 'dark', '#08130d']);
    setThemeSetting('system');
    expect(settings.values.has('vn-theme')).toBe(false);
    expect([getThemeSetting(), root().dataset.theme, meta()]).toEqual(['system', 'light', '#f5faf6']);
    off();
    expect(told).toBe(2);
  });

  it('follows a system switch only while the setting is system, with one listener per run', () => {
    setThemeSetting('light');
    system.set(true);
    expect(root().dataset.theme).toBe('light');
    setThemeSetting('system');
    expect(root().dataset.theme).toBe('dark');
    system.set(false);
    expect(root().dataset.theme).toBe('light');
    applyTheme();
    applyTheme();
    expect(system.listeners).toHaveLength(1);
  });

  it('reads an unknown or unreadable setting as system, and an unknowable system as dark', () => {
    settings.set('vn-theme', 'purple');
    expect(getThemeSetting()).toBe('system');
    initTheme(
      { get: () => { throw new Error('storage gone'); }, set: () => undefined, remove: () => undefined },
      () => { throw new Error('no media queries'); },
    );
    expect([getThemeSetting(), effectiveTheme()]).toEqual(['system', 'dark']);
  });
});
