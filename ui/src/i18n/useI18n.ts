// React's view of the language: components re-render when it changes.
import { useSyncExternalStore } from 'react';
import { currentLanguage, subscribe, translate, type LanguageCode, type Translate } from './i18n';

export function useLanguage(): { lang: LanguageCode; t: Translate } {
  const lang = useSyncExternalStore(subscribe, currentLanguage);
  return { lang, t: translate };
}
