import { describe, expect, it } from 'vitest';
import type { EventRecord } from '../host/contract.gen';
import { HostError } from '../host/types';
import { lookup, dictionaries } from '../i18n/i18n';
import { formFor, NEW_RECORD, newEventForm, parsePeople, recordFromForm, reminderChoices, reminderLabel, switchAllDay } from './eventForm';
import { isQuotaFailure, failureText } from './failures';
import { importOutcome } from './IcsDialog';
import { reminderToast } from './useCalendar';
import { addDays, nextFullHour } from './wallClock';

const t = (key: string, vars?: Record<string, string | number>) => lookup(dictionaries, 'en', key, vars);

const stored: EventRecord = {
  ...NEW_RECORD,
  title: 'Planning',
  start: '2025-03-28T08:00:00.000Z',
  end: '2025-03-28T09:00:00.000Z',
  rrule: 'FREQ=WEEKLY;BYDAY=MO,WE',
  exdates: ['2025-03-31T07:00:00.000Z'],
  reminders: [7, 60],
  attendees: [{ name: 'Ana Ruiz', email: 'ana@x.org' }, { name: 'Bo', email: '' }],
  noteId: 'note-1',
  uid: 'abc@elsewhere',
  src: 'ics',
};
const local = { start: '2025-03-28T09:00:00', end: '2025-03-28T10:00:00' };

describe('the event form', () => {
  it('shows all-day records with their inclusive last day and timed ones to the minute', () => {
    const allDay = formFor({ ...NEW_RECORD, allDay: true }, { start: '2025-03-28', end: '2025-03-31' }, 'none');
    expect([allDay.start, allDay.end]).toEqual(['2025-03-28', '2025-03-30']);
    const oneDay = formFor({ ...NEW_RECORD, allDay: true }, { start: '2025-03-28', end: '2025-03-28' }, 'none');
    expect(oneDay.end).toBe('2025-03-28');
    const timed = formFor(stored, local, 'custom');
    expect([timed.start, timed.end, timed.people]).toEqual(['2025-03-28T09:00', '2025-03-28T10:00', 'ana@x.org, Bo']);
  });

  it('switches between all-day and timed', () => {
    const timed = formFor(stored, local, 'custom');
    const allDay = switchAllDay(timed, true);
    expect([allDay.start, allDay.end]).toEqual(['2025-03-28', '2025-03-28']);
    const back = switchAllDay({ ...allDay, end: '2025-03-29' }, false);
    expect([back.start, back.end]).toEqual(['2025-03-28T09:00', '2025-03-29T10:00']);
  });

  it.each([
    ['an all-day selection keeps its span', { start: '2025-03-28', end: '2025-03-30', allDay: true }, ['2025-03-28', '2025-03-29']],
    ['a day clicked in the month', { start: '2025-03-28', allDay: true }, ['2025-03-28', '2025-03-28']],
    ['a timed selection', { start: '2025-03-28T09:30:00', end: '2025-03-28T11:00:00', allDay: false }, ['2025-03-28T09:30', '2025-03-28T11:00']],
    ['a timed click gets an hour', { start: '2025-03-28T23:30:00', end: '2025-03-28T23:30:00', allDay: false }, ['2025-03-28T23:30', '2025-03-29T00:30']],
    ['the next full hour', { start: nextFullHour('2025-12-31T23:10:42'), allDay: false }, ['2026-01-01T00:00', '2026-01-01T01:00']],
  ])('starts new events: %s', (_, span, shown) => {
    const form = newEventForm(span);
    expect([form.start, form.end]).toEqual(shown);
    expect(form.reminder).toBeNull();
  });

  it('saves over the stored record and keeps what was left untouched', () => {
    const form = formFor(stored, local, 'custom');
    const untouched = recordFromForm({ ...form, title: '  Planning Q2 ' }, stored, form.people, null);
    expect(untouched).toEqual({
      ok: true,
      patch: { ...stored, title: 'Planning Q2', start: '2025-03-28T09:00', end: '2025-03-28T10:00', allDay: false },
    });

    const changed = recordFromForm({ ...form, repeat: 'daily', reminder: '', people: 'Ana; cy@x.org\nDee' }, stored, form.people, 'FREQ=DAILY');
    expect(changed.ok && changed.patch).toMatchObject({
      rrule: 'FREQ=DAILY',
      reminders: [],
      attendees: [{ name: 'Ana', email: '' }, { name: '', email: 'cy@x.org' }, { name: 'Dee', email: '' }],
      noteId: 'note-1',
      uid: 'abc@elsewhere',
      exdates: ['2025-03-31T07:00:00.000Z'],
    });
    const oneReminder = recordFromForm({ ...form, reminder: '1440' }, stored, form.people, null);
    expect(oneReminder.ok && oneReminder.patch.reminders).toEqual([1440]);
  });

  it.each([
    ['an all-day event whose last day is before its first', { allDay: true, start: '2025-03-28', end: '2025-03-27' }, 'cal.err.order'],
    ['a timed event ending before it starts', { allDay: false, start: '2025-03-28T10:00', end: '2025-03-28T09:59' }, 'cal.err.order'],
    ['an empty date', { allDay: true, start: '', end: '2025-03-28' }, 'cal.err.invalid'],
    ['a day that does not exist', { allDay: true, start: '2025-02-30', end: '2025-03-02' }, 'cal.err.invalid'],
    ['a timed event without a time', { allDay: false, start: '2025-03-28', end: '2025-03-28T10:00' }, 'cal.err.invalid'],
  ])('refuses %s', (_, fields, error) => {
    const form = { ...newEventForm({ start: '2025-03-28', allDay: true }), ...fields };
    expect(recordFromForm(form, NEW_RECORD, '', null)).toEqual({ ok: false, error });
  });

  it('lets a timed event end exactly when it starts, and a one-day all-day event end the next day', () => {
    const timed = { ...newEventForm({ start: '2025-03-28T10:00', allDay: false }), end: '2025-03-28T10:00' };
    expect(recordFromForm(timed, NEW_RECORD, '', null).ok).toBe(true);
    const day = recordFromForm(newEventForm({ start: '2025-12-31', allDay: true }), NEW_RECORD, '', null);
    expect(day.ok && [day.patch.start, day.patch.end]).toEqual(['2025-12-31', '2026-01-01']);
  });

  it('offers the fixed reminders plus the record’s own first one, with their labels', () => {
    expect(reminderChoices(stored)).toEqual([0, 5, 7, 10, 15, 30, 60, 120, 1440]);
    expect(reminderChoices(NEW_RECORD)).toEqual([0, 5, 10, 15, 30, 60, 120, 1440]);
    expect([null, 0, 1, 30, 60, 120, 1440, 2880].map((m) => reminderLabel(m, t))).toEqual([
      'None', 'At the start', '1 minute before', '30 minutes before', '1 hour before', '2 hours before', '1 day before', '2 days before',
    ]);
  });

  it('reads people from any separator and keeps names without an at sign', () => {
    expect(parsePeople(' , ;\n')).toEqual([]);
    expect(parsePeople('a@b.c,Bo')).toEqual([{ name: '', email: 'a@b.c' }, { name: 'Bo', email: '' }]);
  });
});

describe('wall-clock text', () => {
  it.each([
    ['2025-03-30', 1, '2025-03-31'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2025-01-01', -1, '2024-12-31'],
  ])('%s plus %i day(s) is %s whatever the zone', (date, days, expected) => {
    expect(addDays(date, days)).toBe(expected);
  });
});

describe('calendar failures and reminders', () => {
  it.each([
    [new HostError('Note storage is full', 'quota_db'), true],
    [new HostError('too big', 'db', { quota: { used: 1, limit: 1 } }), true],
    [Object.assign(new Error('x'), { name: 'QuotaError' }), true],
    [new HostError('event not found', 'not_found'), false],
  ])('tells storage refusals from other failures (%#)', (e, quota) => {
    expect(isQuotaFailure(e)).toBe(quota);
  });

  it('cuts other failures to 160 characters', () => {
    expect(failureText(new Error('x'.repeat(400)))).toHaveLength(160);
  });

  it('words the toasts of reminders', () => {
    const base = { key: 'k', eventId: 'e', location: '', at: '', when: '', allDay: false } as const;
    expect(reminderToast({ kind: 'event', ...base, title: 'Call', minutes: 10 }, t)).toBe('Call — in 10 min');
    expect(reminderToast({ kind: 'event', ...base, title: '', minutes: 0 }, t)).toBe('(No title) — now');
    expect(reminderToast({ kind: 'task', key: 'k', noteId: 'n', noteTitle: 'Plans', title: '' }, t)).toBe('⏰ Reminder: (empty task)');
  });
});

describe('calendar files', () => {
  const result = { added: 0, dup: 0, skipped: 0, warnings: [], error: null };
  it.each([
    [{ ...result }, 'No events found in that file.'],
    [{ ...result, dup: 3 }, 'Imported 0 events (3 already there, 0 skipped)'],
    [{ ...result, added: 2, skipped: 1 }, 'Imported 2 events (0 already there, 1 skipped)'],
    [{ ...result, added: 40, error: { code: 'quota_db', message: 'full' } }, 'Imported 40 events, then stopped (storage full?).'],
  ])('words the outcome of an import (%#)', (outcome, text) => {
    expect(importOutcome(outcome, t)).toBe(text);
  });
});
