// "Events today" above a daily note (a note whose title begins with YYYY-MM-DD): every
// occurrence of that day, each with a button to its meeting note, or to make one.
import { useEffect, useState } from 'react';
import type { DayAgendaEntry } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { useRepoRevision } from '../app/useWorkspace';
import { useLanguage } from '../i18n/useI18n';
import { reportFailure, type CalendarFailures } from './failures';
import { meetingLabels } from './meetingLabels';
import { isDate } from './wallClock';
import './calendar.css';

export interface DayAgendaProps {
  host: Pick<HostAdapter, 'call' | 'EventsOn'>;
  title: string;
  readOnly: boolean;
  onOpenNote: (id: string) => void;
  onOpenCalendar: () => void;
  onNotice: (text: string) => void;
  failures: CalendarFailures;
}

/** The day a daily note is for, or null. */
export function dailyNoteDate(title: string): string | null {
  const date = title.slice(0, 10);
  return isDate(date) ? date : null;
}

export function DayAgenda({ host, title, readOnly, onOpenNote, onOpenCalendar, onNotice, failures }: DayAgendaProps) {
  const { t, lang } = useLanguage();
  const date = dailyNoteDate(title);
  const revision = useRepoRevision(host);
  const [entries, setEntries] = useState<DayAgendaEntry[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!date) return setEntries([]);
    let live = true;
    // A workspace without a calendar answers "unavailable": then there is simply no box.
    host.call('calendar.dayAgenda', date, lang).then(
      (found) => live && setEntries(found),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [host, date, lang, revision]);

  if (!date || entries.length === 0) return null;

  const meetingNote = async (entry: DayAgendaEntry) => {
    setBusy(true);
    try {
      const note = await host.call('calendar.createMeetingNote', entry.eventId, null, entry.start, meetingLabels(t), lang);
      onNotice(t('cal.noteCreated'));
      onOpenNote(note.id);
    } catch (e) {
      reportFailure(e, failures);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="day-agenda" aria-labelledby="day-agenda-title">
      <header>
        <h3 id="day-agenda-title">{t('cal.todayMeetings')}</h3>
        <button type="button" className="link" onClick={onOpenCalendar}>
          {t('cal.openCalendar')}
        </button>
      </header>
      <ul>
        {entries.map((entry) => (
          <li key={`${entry.eventId}|${entry.key}`}>
            <span className="time">{entry.allDay ? t('cal.allDay') : entry.time}</span>
            <span className="what">
              {entry.title || t('cal.untitled')}
              {entry.location && <span className="muted"> · {entry.location}</span>}
            </span>
            {entry.note ? (
              <button type="button" className="small" onClick={() => onOpenNote(entry.note!.id)}>
                {t('cal.openNote')}
              </button>
            ) : (
              !readOnly && (
                <button type="button" className="small" disabled={busy} onClick={() => void meetingNote(entry)}>
                  {t('cal.meetingNote')}
                </button>
              )
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
