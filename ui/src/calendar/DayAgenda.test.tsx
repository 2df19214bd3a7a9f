import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { DayAgendaEntry } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { useMount } from '../testing/mount';
import { DayAgenda } from './DayAgenda';

const day: DayAgendaEntry[] = [
  { eventId: 'trip', key: '2025-03-28', start: '2025-03-27T23:00:00.000Z', allDay: true, time: '', title: 'Trip', location: '', note: null },
  { eventId: 'sync', key: 'k2', start: '2025-03-28T08:00:00.000Z', allDay: false, time: '09:00', title: '', location: 'Room 2', note: { id: 'n1', title: 'Notes' } },
];

const mount = useMount();

async function show(title: string, readOnly = false) {
  const call = vi.fn(async (op: string) => {
    if (op === 'calendar.dayAgenda') return day;
    if (op === 'calendar.createMeetingNote') return { id: 'n9', title: 'Trip · 28 Mar 2025' };
    return null;
  });
  const props = { onOpenNote: vi.fn(), onOpenCalendar: vi.fn(), onNotice: vi.fn(), failures: { onStorageFull: vi.fn(), onError: vi.fn() } };
  const host = { call, EventsOn: () => () => undefined } as unknown as HostAdapter;
  await mount.render(<DayAgenda host={host} title={title} readOnly={readOnly} {...props} />);
  return { call, ...props };
}

const rows = () => [...mount.el.querySelectorAll('li')].map((li) => li.textContent);
const button = (name: string) => [...mount.el.querySelectorAll('button')].find((b) => b.textContent === name) ?? null;

describe('the events of a daily note', () => {
  test('lists the day of a note titled with a date, each with its meeting note or a button to make one', async () => {
    const { call, onOpenNote, onNotice } = await show('2025-03-28 Friday');
    expect(call).toHaveBeenCalledWith('calendar.dayAgenda', '2025-03-28', 'en');
    expect(mount.el.querySelector('h3')?.textContent).toBe('Events today');
    expect(rows()).toEqual(['All dayTripCreate meeting note', '09:00(No title) · Room 2Open note']);

    await act(async () => button('Open note')!.click());
    expect(onOpenNote).toHaveBeenCalledWith('n1');
    await act(async () => button('Create meeting note')!.click());
    expect(call).toHaveBeenCalledWith('calendar.createMeetingNote', 'trip', null, '2025-03-27T23:00:00.000Z', expect.objectContaining({ when: 'When' }), 'en');
    expect(onNotice).toHaveBeenCalledWith('Meeting note created');
    expect(onOpenNote).toHaveBeenLastCalledWith('n9');
  });

  test.each([['Friday plans'], ['2025-02-30 not a day'], ['']])('is absent for a note titled “%s”', async (title) => {
    const { call } = await show(title);
    expect(call).not.toHaveBeenCalled();
    expect(mount.el.textContent).toBe('');
  });

  test('offers a viewer no meeting note to make', async () => {
    await show('2025-03-28', true);
    expect(button('Create meeting note')).toBeNull();
    expect(button('Open note')).not.toBeNull();
  });
});
