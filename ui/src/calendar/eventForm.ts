// The event dialog's form: what it shows for a record, how switching between all-day and timed
// changes it, and the record it saves. Selectors left alone keep what the record had (every
// reminder, an imported repeat rule), and so does an untouched people field, so an edit of the
// title never drops what the form can't show.
import type { EventAttendee, EventColor, EventRecord, RepeatChoice } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';
import { addDays, addMinutes, isDate, isMinute } from './wallClock';

export const EVENT_COLORS: readonly EventColor[] = ['green', 'blue', 'amber', 'red', 'violet', 'gray'];
export const REMINDER_CHOICES: readonly number[] = [0, 5, 10, 15, 30, 60, 120, 1440];
export const REPEAT_CHOICES: readonly RepeatChoice[] = ['none', 'daily', 'weekly', 'monthly', 'yearly'];
export const FIELD_LIMITS = { title: 300, location: 500, description: 20_000 } as const;

export interface EventForm {
  title: string;
  allDay: boolean;
  /** All-day: the first and the last (inclusive) date; timed: "YYYY-MM-DDTHH:MM" wall clock. */
  start: string;
  end: string;
  location: string;
  description: string;
  people: string;
  repeat: RepeatChoice;
  /** The reminder selector: minutes as text, "" for none; null while untouched. */
  reminder: string | null;
  color: EventColor;
}

export const NEW_RECORD: EventRecord = {
  title: '',
  start: '',
  end: '',
  allDay: false,
  location: '',
  description: '',
  rrule: null,
  exdates: [],
  reminders: [10],
  color: 'green',
  attendees: [],
  noteId: null,
  url: '',
  uid: null,
  src: 'local',
};

export function peopleText(attendees: readonly EventAttendee[]): string {
  return attendees.map((a) => a.email || a.name).filter(Boolean).join(', ');
}

/** People typed as one text: parts with an at sign are e-mail addresses, the rest names. */
export function parsePeople(text: string): EventAttendee[] {
  return text
    .split(/[,;\n\r]+/)
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => (part.includes('@') ? { name: '', email: part } : { name: part, email: '' }));
}

/**
 * The form for a record whose start and end are wall-clock text (dates, or date-times of the
 * device's zone as the core gives them) and whose repeat choice the core named.
 */
export function formFor(record: EventRecord, local: { start: string; end: string }, repeat: RepeatChoice): EventForm {
  const start = record.allDay ? local.start.slice(0, 10) : local.start.slice(0, 16);
  let end = record.allDay ? addDays(local.end.slice(0, 10), -1) : local.end.slice(0, 16);
  if (record.allDay && !(end >= start)) end = start;
  return {
    title: record.title,
    allDay: record.allDay,
    start,
    end,
    location: record.location,
    description: record.description,
    people: peopleText(record.attendees),
    repeat,
    reminder: null,
    color: record.color,
  };
}

/** All-day keeps the dates of both fields; timed starts at 09:00 and ends at 10:00. */
export function switchAllDay(form: EventForm, allDay: boolean): EventForm {
  if (allDay === form.allDay) return form;
  if (allDay) return { ...form, allDay, start: form.start.slice(0, 10), end: form.end.slice(0, 10) };
  return { ...form, allDay, start: `${form.start.slice(0, 10)}T09:00`, end: `${form.end.slice(0, 10)}T10:00` };
}

/** A new event: from a span chosen in the grid (end exclusive), or at `start` for one hour. */
export function newEventForm(span: { start: string; end?: string; allDay: boolean }): EventForm {
  const base = formFor(NEW_RECORD, { start: '', end: '' }, 'none');
  if (span.allDay) {
    const first = span.start.slice(0, 10);
    const endExclusive = span.end && span.end.slice(0, 10) > first ? span.end.slice(0, 10) : addDays(first, 1);
    return { ...base, allDay: true, start: first, end: addDays(endExclusive, -1) };
  }
  const start = span.start.slice(0, 16);
  const end = span.end && span.end.slice(0, 16) > start ? span.end.slice(0, 16) : addMinutes(start, 60);
  return { ...base, allDay: false, start, end };
}

/** Reminder choices: none, the fixed ones, and the record's own first one when it is another. */
export function reminderChoices(record: EventRecord): number[] {
  const first = record.reminders[0];
  const out = [...REMINDER_CHOICES];
  if (first !== undefined && !out.includes(first)) out.push(first);
  return out.sort((a, b) => a - b);
}

export function reminderLabel(minutes: number | null, t: Translate): string {
  if (minutes === null) return t('cal.rem.none');
  if (minutes === 0) return t('cal.rem.atStart');
  if (minutes < 60) return t('cal.rem.min', { n: minutes });
  if (minutes < 1440) return t('cal.rem.hour', { n: minutes / 60 });
  return t('cal.rem.day', { n: minutes / 1440 });
}

export type SaveCheck = { ok: true; patch: Partial<EventRecord> } | { ok: false; error: 'cal.err.order' | 'cal.err.invalid' };

/**
 * The record to save: the stored record with the edited fields over it. `rule` is the rule of
 * the chosen repeat (the core's ruleForChoice); "custom" keeps the stored one.
 */
export function recordFromForm(form: EventForm, stored: EventRecord, shownPeople: string, rule: string | null): SaveCheck {
  let end: string;
  if (form.allDay) {
    if (!isDate(form.start) || !isDate(form.end)) return { ok: false, error: 'cal.err.invalid' };
    end = addDays(form.end, 1);
    if (end <= form.start) return { ok: false, error: 'cal.err.order' };
  } else {
    if (!isMinute(form.start) || !isMinute(form.end)) return { ok: false, error: 'cal.err.invalid' };
    end = form.end;
    // A timed event may end exactly when it starts.
    if (end < form.start) return { ok: false, error: 'cal.err.order' };
  }
  const patch: Partial<EventRecord> = {
    ...stored,
    title: form.title.trim(),
    allDay: form.allDay,
    start: form.start,
    end,
    location: form.location,
    description: form.description,
    color: form.color,
    rrule: form.repeat === 'custom' ? stored.rrule : rule,
    attendees: form.people === shownPeople ? stored.attendees : parsePeople(form.people),
    reminders: form.reminder === null ? stored.reminders : form.reminder === '' ? [] : [Number(form.reminder)],
  };
  return { ok: true, patch };
}
