// The translated labels a meeting note is written with; the core writes the note itself.
import type { MeetingLabels } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';

export function meetingLabels(t: Translate): MeetingLabels {
  return {
    when: t('tpl.m.when'),
    where: t('cal.where'),
    who: t('tpl.m.who'),
    agenda: t('tpl.m.agenda'),
    notes: t('tpl.m.notes'),
    actions: t('tpl.m.actions'),
    untitled: t('cal.untitled'),
  };
}
