// Looking texts up in the current language, choosing and persisting that language, and the
// locale-aware relative times and short dates the list and the status line show.
import { pageSettings, type SettingsStore } from '../app/pageSettings';
import { isPlural, type Dictionary, type PluralCategory } from './dictionary';
import { ar } from './ar';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import { DEFAULT_LANGUAGE, isRightToLeft, isSupportedLanguage, PRODUCT, type LanguageCode } from './languages';

export { isRightToLeft, LANGUAGES, type LanguageCode } from './languages';

export const dictionaries: Readonly<Record<LanguageCode, Dictionary>> = { en, fr, es, ar };

export const LANG_KEY = 'vn-lang';

export type Vars = Readonly<Record<string, string | number>>;
export type Translate = (key: string, vars?: Vars) => string;

let current: LanguageCode = DEFAULT_LANGUAGE;
let store: SettingsStore = pageSettings;
const listeners = new Set<() => void>();
const pluralRules = new Map<LanguageCode, Intl.PluralRules>();

function rulesFor(lang: LanguageCode): Intl.PluralRules {
  let rules = pluralRules.get(lang);
  if (!rules) pluralRules.set(lang, (rules = new Intl.PluralRules(lang)));
  return rules;
}

const PLACEHOLDER = /\{(\w+)\}/g;

/** The lookup over any set of dictionaries: the language's entry, else English's, else the key. */
export function lookup(table: Readonly<Record<LanguageCode, Dictionary>>, lang: LanguageCode, key: string, vars?: Vars): string {
  const entry = table[lang][key] ?? table.en[key];
  if (entry === undefined) return key;
  let text: string;
  if (isPlural(entry)) {
    const n = Number(vars?.n ?? 0);
    const category = n === 0 && entry.zero !== undefined ? 'zero' : (rulesFor(lang).select(n) as PluralCategory);
    text = entry[category] ?? entry.other;
  } else {
    text = entry;
  }
  text = text.split('{app}').join(PRODUCT.name);
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

/** The lookup every screen gets: the text of `key` in the current language. */
export const translate: Translate = (key, vars) => lookup(dictionaries, current, key, vars);

export function currentLanguage(): LanguageCode {
  return current;
}

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setLanguage(code: string, persist = true): void {
  current = isSupportedLanguage(code) ? code : DEFAULT_LANGUAGE;
  if (persist) store.set(LANG_KEY, current);
  const root = document.documentElement;
  root.lang = current;
  root.dir = isRightToLeft(current) ? 'rtl' : 'ltr';
  for (const listener of [...listeners]) listener();
}

/** The language a run starts in: the saved one, else the first supported browser preference. */
export function startLanguage(saved: string | null, nav: Pick<Navigator, 'language'> & { languages?: readonly string[] }): LanguageCode {
  if (isSupportedLanguage(saved)) return saved;
  const preferred = nav.languages?.length ? nav.languages : [nav.language];
  for (const tag of preferred) {
    const code = (tag ?? '').slice(0, 2).toLowerCase();
    if (isSupportedLanguage(code)) return code;
  }
  return DEFAULT_LANGUAGE;
}

/** Applies the start-up language without saving it; `settings` replaces the store for tests. */
export function initLanguage(settings: SettingsStore = pageSettings, nav: Navigator = navigator): void {
  store = settings;
  setLanguage(startLanguage(settings.get(LANG_KEY), nav), false);
}

const STEPS: ReadonlyArray<[number, Intl.RelativeTimeFormatUnit]> = [
  [60, 'second'],
  [60, 'minute'],
  [24, 'hour'],
  [7, 'day'],
  [4.35, 'week'],
  [12, 'month'],
  [Infinity, 'year'],
];

// Halves round away from zero: 90 seconds ago is "2 min. ago" in either direction.
function roundAway(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

export type Timestamp = string | number | Date | null | undefined;

export function relativeTime(timestamp: Timestamp, now: number = Date.now()): string {
  if (timestamp === '' || timestamp === null || timestamp === undefined) return '';
  const at = new Date(timestamp).getTime();
  if (Number.isNaN(at)) return '';
  let d = (at - now) / 1000;
  if (Math.abs(d) < 45) return translate('time.justNow');
  const format = new Intl.RelativeTimeFormat(current, { style: 'short', numeric: 'auto' });
  for (const [limit, unit] of STEPS) {
    if (Math.abs(d) < limit) return format.format(roundAway(d), unit);
    d /= limit;
  }
  return '';
}

export function shortDate(timestamp: Timestamp, options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' }): string {
  if (timestamp === '' || timestamp === null || timestamp === undefined) return '';
  const at = new Date(timestamp);
  return Number.isNaN(at.getTime()) ? '' : new Intl.DateTimeFormat(current, options).format(at);
}
