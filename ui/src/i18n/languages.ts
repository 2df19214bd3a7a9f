// The languages the interface ships in, in picker order, and the product's own name.

export const LANGUAGES = [
  { code: 'en', name: 'English', rtl: false },
  { code: 'fr', name: 'Français', rtl: false },
  { code: 'es', name: 'Español', rtl: false },
  { code: 'ar', name: 'العربية', rtl: true },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

export function isSupportedLanguage(code: unknown): code is LanguageCode {
  return LANGUAGES.some((l) => l.code === code);
}

export function isRightToLeft(code: string): boolean {
  return LANGUAGES.some((l) => l.code === code && l.rtl);
}

/** Wherever the product names itself: the word mark draws `lead` and `tail` in two weights. */
export const PRODUCT = {
  id: 'verdalis',
  name: 'Verdalis',
  lead: 'Verd',
  tail: 'alis',
  slug: 'verdalis',
  site: (import.meta.env?.VITE_SITE as string | undefined) ?? 'verdalis.app',
} as const;
