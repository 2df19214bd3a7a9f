import { act } from 'react';
import { expect, test, vi } from 'vitest';
import type { Notebook, TaskEntry, TasksBoard as Board } from '../host/contract.gen';
import { useMount } from '../testing/mount';
import { localDay } from './board';
import { DAILY_COLOUR, DAILY_NOTEBOOK } from './dailyNote';
import { TasksBoard } from './TasksBoard';

const mount = useMount();

const entry = (clean: string, extra: Partial<TaskEntry> = {}): TaskEntry => ({
  i: 0, text: clean, checked: false, due: null, remind: null, clean, noteId: 'n1', noteTitle: 'Groceries', notebook_id: null, updated_at: '', ...extra,
});
const BOARD: Board = {
  overdue: [entry('Pay rent', { i: 1, due: '2020-01-01' })],
  today: [],
  upcoming: [],
  someday: [entry('Buy milk')],
  done: [],
  open: 2,
  nextReminder: null,
};

function fakeHost(answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const calls: Array<[string, unknown[]]> = [];
  const host = {
    call: vi.fn(async (op: string, ...args: unknown[]) => {
      calls.push([op, args]);
      const answer = answers[op] ?? (op === 'repo.tasksBoard' ? () => BOARD : () => null);
      return answer(...args);
    }),
    EventsOn: () => () => undefined,
  };
  return { host: host as unknown as Parameters<typeof TasksBoard>[0]['host'], calls };
}

async function show(answers: Record<string, (...args: unknown[]) => unknown> = {}, writable = true) {
  const fake = fakeHost(answers);
  const props = { onOpenNote: vi.fn(), onNotice: vi.fn(), onError: vi.fn() };
  await mount.render(<TasksBoard host={fake.host} writable={writable} {...props} />);
  await act(async () => undefined);
  return { ...fake, ...props };
}

const rows = () => [...document.querySelectorAll('[data-testid="task-row"]')];
const ofOp = (calls: Array<[string, unknown[]]>, op: string) => calls.filter(([name]) => name === op).map(([, args]) => args);

test('shows the sections with their counts, and asks for today in local time', async () => {
  const { calls } = await show();
  const board = document.querySelector('[data-testid="tasks-board"]')!;
  expect(board.textContent).toContain('2 open');
  expect([...board.querySelectorAll('.task-section')].map((h) => h.textContent)).toEqual(['Overdue 1', 'No date 1']);
  const [options] = ofOp(calls, 'repo.tasksBoard')[0] as [{ today: string; now: string }];
  expect(options.today).toBe(localDay(new Date()));
  expect(options.now.startsWith(options.today)).toBe(true);
});

test('ticking, dating and opening a task go through its note', async () => {
  const { calls, onOpenNote } = await show();
  const [rent] = rows();
  await act(async () => rent.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
  expect(ofOp(calls, 'repo.updateTask')).toEqual([['n1', 1, { checked: true }]]);

  const date = rent.querySelector<HTMLInputElement>('input[type="date"]')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(date, '');
    date.dispatchEvent(new Event('input', { bubbles: true }));
    date.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  });
  expect(ofOp(calls, 'repo.updateTask')[1]).toEqual(['n1', 1, { due: null }]);

  await act(async () => rent.querySelector<HTMLButtonElement>('.task-note')!.click());
  expect(onOpenNote).toHaveBeenCalledWith('n1');
});

test('quick add makes today’s note in "Daily notes" and appends the task with its date', async () => {
  const notebook = { id: 'nb-daily', name: DAILY_NOTEBOOK } as Notebook;
  const { calls, onNotice } = await show({
    'repo.findByTitlePrefix': () => null,
    'repo.listNotebooks': () => [],
    'repo.createNotebook': () => notebook,
    'repo.createNote': (fields) => ({ id: 'daily', ...(fields as object) }),
  });
  const field = document.querySelector<HTMLInputElement>('[data-testid="task-add"]')!;
  const due = document.querySelector<HTMLInputElement>('.task-add input[type="date"]')!;
  const setValue = (input: HTMLInputElement, value: string) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  await act(async () => {
    setValue(field, 'Call Anna');
    setValue(due, '2026-03-01');
  });
  await act(async () => {
    document.querySelector<HTMLFormElement>('.task-add')!.requestSubmit();
    await new Promise((resolve) => setTimeout(resolve, 5));
  });

  expect(ofOp(calls, 'repo.findByTitlePrefix')).toEqual([[localDay(new Date()), undefined]]);
  expect(ofOp(calls, 'repo.createNotebook')).toEqual([[DAILY_NOTEBOOK, { color: DAILY_COLOUR }]]);
  const [[fields]] = ofOp(calls, 'repo.createNote') as [[{ title: string; notebook_id: string }]];
  expect(fields.title.startsWith(`${localDay(new Date())} · `)).toBe(true);
  expect(fields.notebook_id).toBe('nb-daily');
  expect(ofOp(calls, 'repo.appendTask')).toEqual([['daily', 'Call Anna 📅 2026-03-01']]);
  expect(onNotice).toHaveBeenCalledWith(`Task added to “${fields.title}”`);
  expect(field.value).toBe('');
});

test('an existing daily note is reused', async () => {
  const { calls } = await show({ 'repo.findByTitlePrefix': () => ({ id: 'today', title: 'Mine' }) });
  const field = document.querySelector<HTMLInputElement>('[data-testid="task-add"]')!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'Water plants');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => {
    document.querySelector<HTMLFormElement>('.task-add')!.requestSubmit();
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
  expect(ofOp(calls, 'repo.createNote')).toEqual([]);
  expect(ofOp(calls, 'repo.appendTask')).toEqual([['today', 'Water plants']]);
});

test('read-only members see the tasks without the means to change them', async () => {
  await show({}, false);
  expect(document.querySelector('.task-add')).toBeNull();
  expect(rows()[0].querySelector<HTMLInputElement>('input[type="checkbox"]')!.disabled).toBe(true);
  expect(rows()[0].querySelector('input[type="date"]')).toBeNull();
});

test('no tasks at all shows the empty text', async () => {
  await show({ 'repo.tasksBoard': () => ({ ...BOARD, overdue: [], someday: [], open: 0 }) });
  expect(document.querySelector('[data-testid="empty-state"]')!.textContent).toBe('No tasks yet. Add a checklist to any note, or add one above.');
});

test.each([
  ['default', 'Enable reminder notifications'],
  ['granted', 'Reminders on while the app is open'],
  ['denied', 'Notifications blocked'],
])('notification permission %s shows “%s”', async (permission, text) => {
  const requestPermission = vi.fn(async () => 'granted' as NotificationPermission);
  vi.stubGlobal('Notification', { permission, requestPermission });
  await show();
  const head = document.querySelector('.tasks-head')!;
  expect(head.textContent).toContain(text);
  if (permission === 'default') {
    await act(async () => [...head.querySelectorAll('button')].find((b) => b.textContent === text)!.click());
    expect(requestPermission).toHaveBeenCalled();
    expect(head.textContent).toContain('Reminders on while the app is open');
  }
  vi.unstubAllGlobals();
});
