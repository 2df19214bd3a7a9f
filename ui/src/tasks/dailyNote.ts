// Today's daily note: the note whose title starts with today's date, else a new one made from
// the daily template in the "Daily notes" notebook (made too when missing). The tasks board's
// quick-add field puts its tasks there.
import type { NoteDoc } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { localDay } from './board';

// Not translated: the notebook is found again by this name whatever the language.
export const DAILY_NOTEBOOK = 'Daily notes';
export const DAILY_COLOUR = '#ffd166';

export function dailyTitle(now: Date, lang: string): string {
  return `${localDay(now)} · ${new Intl.DateTimeFormat(lang, { weekday: 'long' }).format(now)}`;
}

const heading = (text: string) => ({ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text }] });
const emptyParagraph = { type: 'paragraph' };

export function dailyBody(t: Translate): NoteDoc {
  const task = { type: 'taskItem', attrs: { checked: false }, content: [emptyParagraph] };
  return {
    type: 'doc',
    content: [
      heading(t('tpl.d.focus')),
      { type: 'taskList', content: [task, task] },
      heading(t('tpl.d.notes')),
      emptyParagraph,
      heading(t('tpl.d.grateful')),
      { type: 'bulletList', content: [{ type: 'listItem', content: [emptyParagraph] }] },
    ],
  };
}

export async function openDailyNote(
  host: Pick<HostAdapter, 'call'>,
  now: Date,
  t: Translate,
  lang: string,
): Promise<{ id: string; title: string; created: boolean }> {
  const found = await host.call('repo.findByTitlePrefix', localDay(now), undefined);
  if (found) return { id: found.id, title: found.title, created: false };
  const notebooks = await host.call('repo.listNotebooks', undefined);
  const notebook = notebooks.find((nb) => nb.name === DAILY_NOTEBOOK) ?? (await host.call('repo.createNotebook', DAILY_NOTEBOOK, { color: DAILY_COLOUR }));
  const note = await host.call('repo.createNote', { title: dailyTitle(now, lang), body: dailyBody(t), notebook_id: notebook.id });
  return { id: note.id, title: note.title, created: true };
}
