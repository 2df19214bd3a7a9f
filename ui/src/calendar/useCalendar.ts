// The main window's ties to the calendar: whether the open workspace has one (and may change
// it), and the reminders the core finds due, shown as toasts and, once the user allowed it, as
// system notifications whose click brings the window forward on the calendar or the note.
import { useEffect, useRef, useState } from 'react';
import type { CalendarReminder, CalendarStatus } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { translate, type Translate } from '../i18n/i18n';

const UNAVAILABLE: CalendarStatus = { available: false, readOnly: false };

export function useCalendarStatus(host: Pick<HostAdapter, 'call'> | null, workspaceId: string): CalendarStatus {
  const [status, setStatus] = useState<CalendarStatus>(UNAVAILABLE);
  useEffect(() => {
    if (!host) return setStatus(UNAVAILABLE);
    let live = true;
    host.call('calendar.status').then(
      (s) => live && setStatus(s ?? UNAVAILABLE),
      () => live && setStatus(UNAVAILABLE),
    );
    return () => {
      live = false;
    };
  }, [host, workspaceId]);
  return status;
}

/** The toast's text: "{title} — in 10 min", "⏰ Reminder: {task}". */
export function reminderToast(r: CalendarReminder, t: Translate): string {
  if (r.kind === 'task') return t('tasks.reminder', { task: r.title || t('tasks.untitled') });
  const when = r.minutes === 0 ? t('cal.now') : t('cal.inMin', { n: r.minutes });
  return t('cal.reminderToast', { title: r.title || t('cal.untitled'), when });
}

/** What a system notification says: the title, and the time (and place) or the note's title. */
export function reminderNotification(r: CalendarReminder, t: Translate): { title: string; body: string } {
  if (r.kind === 'task') return { title: r.title || t('tasks.untitled'), body: r.noteTitle };
  return { title: r.title || t('cal.untitled'), body: r.location ? `${r.when} · ${r.location}` : r.when };
}

function showNotification(r: CalendarReminder, onClick: () => void) {
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    const { title, body } = reminderNotification(r, translate);
    const shown = new Notification(title, { body, tag: r.key, icon: '/icons/icon-192.png' });
    shown.onclick = () => {
      window.focus();
      onClick();
      shown.close();
    };
  } catch {
    // The toast already told the user; a notification that can't show changes nothing.
  }
}

export function useReminderToasts(
  host: Pick<HostAdapter, 'EventsOn'> | null,
  toast: (text: string) => void,
  openCalendar: () => void,
  openNote: (id: string) => void,
): void {
  const handlers = useRef({ toast, openCalendar, openNote });
  handlers.current = { toast, openCalendar, openNote };
  useEffect(() => {
    if (!host) return;
    return host.EventsOn('calendar:reminder', (r) => {
      const h = handlers.current;
      h.toast(reminderToast(r, translate));
      showNotification(r, () => (r.kind === 'task' ? h.openNote(r.noteId) : h.openCalendar()));
    });
  }, [host]);
}
