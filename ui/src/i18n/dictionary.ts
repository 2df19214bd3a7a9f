// The shape of a language's texts. An entry is a plain text or a plural record whose forms are
// the CLDR categories the language uses; `other` is always there.

export type PluralCategory = 'zero' | 'one' | 'two' | 'few' | 'many' | 'other';
export type PluralEntry = Partial<Record<PluralCategory, string>> & { other: string };
export type Entry = string | PluralEntry;
export type Dictionary = Readonly<Record<string, Entry>>;

export function isPlural(entry: Entry): entry is PluralEntry {
  return typeof entry === 'object';
}
