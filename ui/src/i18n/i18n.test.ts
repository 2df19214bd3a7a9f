import { afterEach, describe, expect, it } from 'vitest';
import { memorySettings } from '../app/pageSettings';
import type { Dictionary } from './dictionary';
import { currentLanguage, initLanguage, lookup, relativeTime, setLanguage, startLanguage, subscribe, translate } from './i18n';
import type { LanguageCode } from './languages';

const table: Record<LanguageCode, Dictionary> = {
  en: {
    'x.only': 'English only',
    'x.both': 'English both',
    'x.hello': 'Hello {name}, welcome to {app}',
    'x.notes': { one: '{n} note', other: '{n} notes' },
    'x.items': { zero: 'No items', one: '{n} item', other: '{n} items' },
  },
  fr: {
    'x.both': 'Les deux',
    'x.notes': { one: '{n} note', other: '{n} notes' },
    'x.items': { one: '{n} élément', other: '{n} éléments' },
  },
  es: {},
  ar: {
    'x.notes': { zero: 'لا ملاحظات', one: 'ملاحظة', two: 'ملاحظتان', few: '{n} ملاحظات', many: '{n} ملاحظة', other: '{n} ملاحظة' },
  },
};

describe('lookup', () => {
  it.each([
    ['fr', 'x.both', 'Les deux'],
    ['fr', 'x.only', 'English only'], // missing in French: English
    ['ar', 'x.missing', 'x.missing'], // missing everywhere: the key itself
  ] as const)('%s %s -> %s', (lang, key, text) => {
    expect(lookup(table, lang, key)).toBe(text);
  });

  it.each([
    // zero form wins for 0 even where the language's rule says "one" (French) or "other" (English)
    ['en', 'x.items', 0, 'No items'],
    ['fr', 'x.items', 0, '0 élément'], // no zero form in French: CLDR puts 0 in "one"
    ['en', 'x.notes', 0, '0 notes'],
    ['en', 'x.notes', 1, '1 note'],
    ['fr', 'x.notes', 1.5, '1.5 note'],
    ['ar', 'x.notes', 0, 'لا ملاحظات'],
    ['ar', 'x.notes', 2, 'ملاحظتان'],
    ['ar', 'x.notes', 3, '3 ملاحظات'],
    ['ar', 'x.notes', 11, '11 ملاحظة'],
    ['ar', 'x.notes', 100, '100 ملاحظة'],
    ['es', 'x.notes', 2, '2 notes'], // no Spanish entry: English's record, chosen by Spanish rules
  ] as const)('%s %s n=%d -> %s', (lang, key, n, text) => {
    expect(lookup(table, lang, key, { n })).toBe(text);
  });

  it('takes n as 0 when absent and fills {app} and the given placeholders only', () => {
    expect(lookup(table, 'en', 'x.items')).toBe('No items');
    expect(lookup(table, 'en', 'x.hello')).toBe('Hello {name}, welcome to Verdalis');
    expect(lookup(table, 'en', 'x.hello', { other: 1 })).toBe('Hello {name}, welcome to Verdalis');
    expect(lookup(table, 'en', 'x.hello', { name: '{app} $& Ana' })).toBe('Hello {app} $& Ana, welcome to Verdalis');
  });
});

describe('choosing the language at start', () => {
  it.each([
    ['es', ['fr-FR'], 'es'],
    ['de', ['fr-CA', 'en-US'], 'fr'], // an unsupported saved code is ignored
    [null, ['de-DE', 'AR-EG'], 'ar'],
    [null, ['de-DE', 'it'], 'en'],
    [null, [], 'en'],
  ] as const)('saved %s, browser %j -> %s', (saved, languages, lang) => {
    expect(startLanguage(saved, { language: languages[0] ?? 'de', languages })).toBe(lang);
  });

  it('falls back to the single preferred language when there is no list', () => {
    expect(startLanguage(null, { language: 'es-MX' })).toBe('es');
  });

  it('applies the start language without saving it', () => {
    const settings = memorySettings();
    initLanguage(settings, { language: 'fr-CA', languages: ['fr-CA'] } as unknown as Navigator);
    expect(currentLanguage()).toBe('fr');
    expect(settings.values.has('vn-lang')).toBe(false);
  });
});

describe('setLanguage', () => {
  afterEach(() => setLanguage('en', false));

  it('turns the page right to left for Arabic and back, saves the choice and tells subscribers', () => {
    const settings = memorySettings();
    initLanguage(settings, { language: 'en', languages: ['en'] } as unknown as Navigator);
    let told = 0;
    const off = subscribe(() => told++);
    setLanguage('ar');
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['ar', 'rtl']);
    expect(settings.get('vn-lang')).toBe('ar');
    setLanguage('xx');
    expect([document.documentElement.lang, document.documentElement.dir, settings.get('vn-lang')]).toEqual(['en', 'ltr', 'en']);
    setLanguage('fr', false);
    expect(settings.get('vn-lang')).toBe('en');
    off();
    setLanguage('es');
    expect(told).toBe(3);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-03-10T12:00:00.000Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    [ago(44), 'just now'],
    [ago(-44), 'just now'],
    [ago(46), '46 sec. ago'],
    [ago(90), '2 min. ago'], // a half rounds away from zero
    [ago(-90), 'in 2 min.'],
    [ago(3 * 3600), '3 hr. ago'],
    [ago(86400), 'yesterday'],
    [ago(-86400), 'tomorrow'],
    [ago(8 * 86400), 'last wk.'],
    [ago(60 * 86400), '2 mo. ago'],
    [ago(800 * 86400), '2 yr. ago'],
    ['', ''],
  ])('%s -> %s', (timestamp, text) => {
    expect(relativeTime(timestamp, now)).toBe(text);
  });

  it('speaks the current language', () => {
    setLanguage('fr', false);
    expect(relativeTime(ago(86400), now)).toBe('hier');
    expect(translate('time.justNow')).toBe(relativeTime(ago(3), now));
    setLanguage('en', false);
  });
});
