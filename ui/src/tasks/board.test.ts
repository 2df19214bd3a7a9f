import { describe, expect, test } from 'vitest';
import type { TaskEntry, TasksBoard } from '../host/contract.gen';
import { boardRows, DONE_SHOWN, localDay, localMinute, quickAddText, reminderValue, type BoardRow } from './board';

const task = (clean: string, extra: Partial<TaskEntry> = {}): TaskEntry => ({
  i: 0, text: clean, checked: false, due: null, remind: null, clean, noteId: 'n', noteTitle: 'Note', notebook_id: null, updated_at: '', ...extra,
});
const board = (parts: Partial<Record<'overdue' | 'today' | 'upcoming' | 'someday' | 'done', TaskEntry[]>>): TasksBoard => ({
  overdue: [], today: [], upcoming: [], someday: [], done: [], open: 0, nextReminder: null, ...parts,
});
// A row as text: "#section(count)" for headers, the task's text otherwise; a closed section is "+".
const shape = (rows: BoardRow[]) => rows.map((r) => (r.kind === 'section' ? `#${r.section}(${r.count})${r.open ? '' : '+'}` : r.entry.clean));

describe('the board rows', () => {
  test.each([
    ['nothing at all: no rows (the empty text shows)', board({}), false, []],
    ['empty sections are left out', board({ today: [task('call')], someday: [task('read')] }), false, ['#today(1)', 'call', '#someday(1)', 'read']],
    [
      'sections keep board order whatever the input',
      board({ someday: [task('s')], upcoming: [task('u')], overdue: [task('o')], today: [task('t')] }),
      false,
      ['#overdue(1)', 'o', '#today(1)', 't', '#upcoming(1)', 'u', '#someday(1)', 's'],
    ],
    ['finished tasks start closed', board({ today: [task('t')], done: [task('d1'), task('d2')] }), false, ['#today(1)', 't', '#done(2)+']],
    ['opened, they show', board({ done: [task('d1'), task('d2')] }), true, ['#done(2)', 'd1', 'd2']],
  ])('%s', (_case, input, doneOpen, expected) => {
    expect(shape(boardRows(input, doneOpen))).toEqual(expected);
  });

  test('an opened "done" shows at most 100 tasks but counts them all', () => {
    const done = Array.from({ length: 250 }, (_, i) => task(`d${i}`, { checked: true }));
    const rows = boardRows(board({ done }), true);
    expect(rows[0]).toMatchObject({ kind: 'section', count: 250 });
    expect(rows.length - 1).toBe(DONE_SHOWN);
  });
});

test.each([
  [new Date(2026, 0, 5, 9, 7), '2026-01-05', '2026-01-05T09:07'],
  [new Date(2026, 11, 31, 23, 59), '2026-12-31', '2026-12-31T23:59'],
])('local day and minute of %s', (at, day, minute) => {
  expect(localDay(at)).toBe(day);
  expect(localMinute(at)).toBe(minute);
});

test.each([
  ['2026-03-01T09:30', '2026-03-01T09:30'],
  ['2026-03-01T09:30:15', '2026-03-01T09:30'],
  ['2026-03-01T09', null],
  ['', null],
])('a reminder field holding %j gives %j', (value, taken) => expect(reminderValue(value)).toBe(taken));

test.each([
  ['Call Anna', '', 'Call Anna'],
  ['  Call Anna  ', '2026-03-01', 'Call Anna 📅 2026-03-01'],
  ['   ', '2026-03-01', null],
  ['x'.repeat(600), '', 'x'.repeat(500)],
])('quick add of %j with date %j writes %j', (text, due, written) => expect(quickAddText(text, due)).toBe(written));
