// The calendar's settings on this device: the last view and whether tasks are shown. Values
// that can't be read count as the defaults; writes that fail are ignored.
import type { SettingsStore } from '../app/pageSettings';

export const CALENDAR_VIEWS = ['dayGridMonth', 'timeGridWeek', 'timeGridDay', 'agenda'] as const;
export type CalendarView = (typeof CALENDAR_VIEWS)[number];
export const VIEW_KEY = 'vn-cal-view';
export const TASKS_KEY = 'vn-cal-tasks';
export const VIEW_LABELS: Record<CalendarView, string> = {
  dayGridMonth: 'cal.v.month',
  timeGridWeek: 'cal.v.week',
  timeGridDay: 'cal.v.day',
  agenda: 'cal.v.agenda',
};

/** The remembered view; on first use the agenda on a compact window, else the month. */
export function savedView(settings: Pick<SettingsStore, 'get'>, compact: boolean): CalendarView {
  const value = settings.get(VIEW_KEY);
  return (CALENDAR_VIEWS as readonly string[]).includes(value ?? '') ? (value as CalendarView) : compact ? 'agenda' : 'dayGridMonth';
}

export function savedShowTasks(settings: Pick<SettingsStore, 'get'>): boolean {
  return settings.get(TASKS_KEY) !== '0';
}
