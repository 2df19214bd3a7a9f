import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { EventRecord, OpenedEvent } from '../host/contract.gen';
import { HostError, type HostAdapter } from '../host/types';
import { useMount } from '../testing/mount';
import { EventDialog, type DialogTarget } from './EventDialog';
import { NEW_RECORD } from './eventForm';

const series: EventRecord = {
  ...NEW_RECORD,
  title: 'Standup',
  start: '2025-03-03T08:00:00.000Z',
  end: '2025-03-03T08:15:00.000Z',
  rrule: 'FREQ=WEEKLY',
  exdates: ['2025-03-10T08:00:00.000Z'],
};

function opened(data: EventRecord, note: OpenedEvent['note'] = null): OpenedEvent {
  return { id: 'ev1', data, local: { start: '2025-03-03T09:00:00', end: '2025-03-03T09:15:00' }, repeat: data.rrule ? 'weekly' : 'none', note };
}

function dialogHost(event: OpenedEvent, answers: Record<string, (...args: unknown[]) => unknown> = {}) {
  const call = vi.fn(async (op: string, ...args: unknown[]) => {
    if (op === 'calendar.openEvent') return event;
    if (op === 'calendar.ruleForChoice') return args[0] === 'none' ? null : `FREQ=${String(args[0]).toUpperCase()}`;
    return answers[op]?.(...args) ?? { id: 'ev1', data: event.data };
  });
  return { host: { call } as unknown as HostAdapter, call };
}

const mount = useMount();

async function open(event: OpenedEvent, { readOnly = false, occurrence = '2025-03-17T08:00:00.000Z' as string | null, answers = {} } = {}) {
  const { host, call } = dialogHost(event, answers);
  const props = { onClose: vi.fn(), onDone: vi.fn(), onOpenNote: vi.fn(), failures: { onStorageFull: vi.fn(), onError: vi.fn() } };
  const target: DialogTarget = { kind: 'edit', id: 'ev1', occurrence };
  await mount.render(<EventDialog host={host} target={target} readOnly={readOnly} {...props} />);
  return { call, ...props };
}

const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;

async function click(name: string) {
  const target = button(name);
  expect(target, name).not.toBeNull();
  await act(async () => {
    target!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function type(label: string, value: string) {
  const input = document.getElementById(
    [...document.querySelectorAll('label')].find((l) => l.textContent === label)!.htmlFor,
  ) as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the event dialog', () => {
  test('deletes one occurrence of a series after asking, by adding its key to the exceptions', async () => {
    const { call, onDone } = await open(opened(series));
    await click('Delete this one');
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain('Delete just this occurrence?The rest of the series stays.');
    await click('Delete this one');
    expect(call).toHaveBeenCalledWith('calendar.updateEvent', 'ev1', { exdates: ['2025-03-10T08:00:00.000Z', '2025-03-17T08:00:00.000Z'] });
    expect(onDone).toHaveBeenCalledWith('Event deleted');
  });

  test.each([
    ['a series', series, 'The whole repeating series will be removed from every device.', 'Delete all'],
    ['a single event', { ...series, rrule: null }, '“Standup” will be removed from every device.', 'Delete'],
    ['an untitled one', { ...series, rrule: null, title: '' }, '“(No title)” will be removed from every device.', 'Delete'],
  ])('asks before deleting %s', async (_, record, body, confirmLabel) => {
    const { call } = await open(opened(record), { occurrence: null });
    expect(button('Delete this one')).toBeNull();
    await click(confirmLabel);
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain(body);
    await click(confirmLabel);
    expect(call).toHaveBeenCalledWith('calendar.deleteEvent', 'ev1');
  });

  test.each([
    ['bad dates the core refuses', new HostError('bad start', 'bad_start'), 'Check the start and end dates.', 'none'],
    ['a full storage', new HostError('Note storage is full', 'quota_db'), null, 'storage'],
    ['anything else', new HostError('database is locked', 'db'), null, 'toast'],
  ])('stays open and says why when a save fails on %s', async (_, failure, inline, reported) => {
    const { onDone, failures } = await open(opened(series), { answers: { 'calendar.updateEvent': () => Promise.reject(failure) } });
    await click('Save');
    expect(onDone).not.toHaveBeenCalled();
    expect(document.querySelector('[role="alert"]')?.textContent ?? null).toBe(inline);
    expect(failures.onStorageFull).toHaveBeenCalledTimes(reported === 'storage' ? 1 : 0);
    expect(failures.onError.mock.calls).toEqual(reported === 'toast' ? [['database is locked']] : []);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  test('refuses an end before the start without writing', async () => {
    const { call } = await open(opened(series));
    await type('End', '2025-03-03T08:59');
    await click('Save');
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('The end must be after the start.');
    expect(call.mock.calls.map((c) => c[0])).not.toContain('calendar.updateEvent');
  });

  test('saves the edit over the stored record and keeps its reminders and exceptions', async () => {
    const { call, onDone } = await open(opened({ ...series, reminders: [5, 60], noteId: 'n1', uid: 'x@y' }));
    await type('Title', '  Daily standup ');
    await click('Save');
    const patch = call.mock.calls.find((c) => c[0] === 'calendar.updateEvent')![2] as EventRecord;
    expect(patch).toMatchObject({ title: 'Daily standup', reminders: [5, 60], exdates: series.exdates, noteId: 'n1', uid: 'x@y', rrule: 'FREQ=WEEKLY' });
    expect(onDone).toHaveBeenCalledWith('Event saved');
  });

  test('makes a meeting note with the title as typed, or opens the linked one', async () => {
    const made = await open(opened(series), { answers: { 'calendar.createMeetingNote': () => ({ id: 'n9', title: 'Sync · 3 Mar 2025' }) } });
    await type('Title', 'Sync');
    await click('Create meeting note');
    const args = made.call.mock.calls.find((c) => c[0] === 'calendar.createMeetingNote')!;
    expect(args.slice(1, 4)).toEqual(['ev1', { title: 'Sync' }, null]);
    expect(made.onOpenNote).toHaveBeenCalledWith('n9');
    expect(made.onDone).toHaveBeenCalledWith('Meeting note created');
    mount.unmount();

    const linked = await open(opened(series, { id: 'n1', title: 'Standup notes' }));
    expect(button('Create meeting note')).toBeNull();
    await click('Open note: Standup notes');
    expect(linked.onOpenNote).toHaveBeenCalledWith('n1');
  });

  test('shows a viewer the fields disabled and nothing to save or delete', async () => {
    await open(opened(series), { readOnly: true });
    expect((document.querySelector('fieldset') as HTMLFieldSetElement).disabled).toBe(true);
    for (const name of ['Save', 'Delete all', 'Delete this one', 'Create meeting note']) expect(button(name), name).toBeNull();
  });
});
