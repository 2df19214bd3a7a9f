// The shipped dictionaries against the code that uses them.
import { describe, expect, it } from 'vitest';
import { NAV_VIEWS } from '../app/views';
import { isPlural, type Entry } from './dictionary';
import { ERROR_KEYS } from './errors';
import { dictionaries } from './i18n';
import { LANGUAGES } from './languages';

// Every source file of the page, tests and generated files aside.
const SOURCES: Record<string, string> = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.*', '!../**/*.gen.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Keys written out in calls: t('a.b'), translate('a.b', ...), t("a.b").
const KEY_CALL = /\b(?:t|translate)\(\s*['"]([a-z0-9]+\.[A-Za-z0-9.]+)['"]/g;
// Keys built from a known list in code.
const BUILT_KEYS = [
  ...NAV_VIEWS.map((v) => `nav.${v}`),
  ...['system', 'light', 'dark'].map((s) => `theme.${s}`),
  ...ERROR_KEYS,
];

function usedKeys(): Set<string> {
  const keys = new Set(BUILT_KEYS);
  for (const text of Object.values(SOURCES)) {
    for (const match of text.matchAll(KEY_CALL)) keys.add(match[1]);
  }
  return keys;
}

function placeholders(entry: Entry): Set<string> {
  const text = isPlural(entry) ? entry.other : entry;
  return new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]));
}

function allPlaceholders(entry: Entry): Set<string> {
  const texts = isPlural(entry) ? Object.values(entry) : [entry];
  return new Set(texts.flatMap((text) => [...(text ?? '').matchAll(/\{(\w+)\}/g)].map((m) => m[1])));
}

describe('the dictionaries', () => {
  it('have every key the code uses, in every language', () => {
    const used = usedKeys();
    expect(used.size).toBeGreaterThan(0);
    for (const { code } of LANGUAGES) {
      const missing = [...used].filter((key) => dictionaries[code][key] === undefined);
      expect(missing, `missing in ${code}`).toEqual([]);
    }
  });

  it('keep every placeholder of the English text and invent none', () => {
    const problems: string[] = [];
    for (const { code } of LANGUAGES) {
      for (const [key, entry] of Object.entries(dictionaries[code])) {
        const english = dictionaries.en[key];
        if (english === undefined) {
          problems.push(`${code} ${key}: not in English`);
          continue;
        }
        const want = placeholders(english);
        const have = placeholders(entry);
        for (const name of want) if (!have.has(name)) problems.push(`${code} ${key}: drops {${name}}`);
        for (const name of allPlaceholders(entry)) {
          if (!allPlaceholders(english).has(name)) problems.push(`${code} ${key}: adds {${name}}`);
        }
      }
    }
    expect(problems).toEqual([]);
  });

  it('give plural records an "other" form and only CLDR categories', () => {
    const categories = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);
    for (const { code } of LANGUAGES) {
      for (const [key, entry] of Object.entries(dictionaries[code])) {
        if (!isPlural(entry)) continue;
        expect(typeof entry.other, `${code} ${key}`).toBe('string');
        for (const form of Object.keys(entry)) expect(categories.has(form), `${code} ${key}.${form}`).toBe(true);
      }
    }
  });
});
