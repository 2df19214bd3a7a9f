// The update notice's and the settings row's texts, by dictionary key (English for now; the
// dictionary takes them over with the other languages).
export const updateTexts = {
  'ota.notice': 'Update ready, restart',
  'ota.restart': 'Restart',
  'settings.updates.title': 'Updates',
  'settings.updates.app': 'App',
  'settings.updates.checkNow': 'Check now',
  'settings.updates.checking': 'Checking…',
  'settings.updates.restart': 'Restart to update',
  'settings.updates.ready': 'Update ready — {version}',
  'settings.updates.upToDate': 'Up to date',
} as const;

export type UpdateTextKey = keyof typeof updateTexts;

/** The text of key with each "{name}" replaced by vars[name]. */
export function updateText(key: UpdateTextKey, vars: Record<string, string> = {}): string {
  return updateTexts[key].replace(/\{(\w+)\}/g, (whole, name: string) => vars[name] ?? whole);
}
