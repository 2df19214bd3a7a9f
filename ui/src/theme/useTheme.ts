// React's view of the theme setting: the theme button re-renders when it changes.
import { useSyncExternalStore } from 'react';
import { getThemeSetting, subscribeTheme, type ThemeSetting } from './theme';

export function useThemeSetting(): ThemeSetting {
  return useSyncExternalStore(subscribeTheme, getThemeSetting);
}
