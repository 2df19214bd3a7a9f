import { expect, test, vi } from 'vitest';
import type { NotePatch } from '../host/contract.gen';
import { createNoteWriter } from './noteWriter';

// An engine whose writes finish only when the test says so, recording what each one carried.
function slowEngine() {
  const calls: Array<{ id: string; patch: NotePatch; finish: (error?: Error) => void }> = [];
  const update = (id: string, patch: NotePatch) =>
    new Promise<void>((resolve, reject) => calls.push({ id, patch, finish: (e) => (e ? reject(e) : resolve()) }));
  return { calls, update };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

test('writes to one note go out one at a time, later patches merged into one follow-up', async () => {
  const { calls, update } = slowEngine();
  const writer = createNoteWriter(update, vi.fn());
  writer.write('n1', { title: 'a' });
  writer.write('n1', { title: 'ab' });
  writer.write('n1', { body: null });
  await tick();
  expect(calls.map((c) => c.patch)).toEqual([{ title: 'a' }]);
  calls[0].finish();
  await tick();
  expect(calls.map((c) => c.patch)).toEqual([{ title: 'a' }, { title: 'ab', body: null }]);
  expect(writer.busy('n1')).toBe(true);
  calls[1].finish();
  await writer.settle();
  expect(writer.busy('n1')).toBe(false);
});

test('different notes are written side by side', async () => {
  const { calls, update } = slowEngine();
  const writer = createNoteWriter(update, vi.fn());
  writer.write('n1', { title: 'a' });
  writer.write('n2', { title: 'b' });
  await tick();
  expect(calls.map((c) => c.id)).toEqual(['n1', 'n2']);
});

test('a failed write is reported and the next one still goes out', async () => {
  const { calls, update } = slowEngine();
  const onError = vi.fn();
  const writer = createNoteWriter(update, onError);
  const first = writer.write('n1', { title: 'a' });
  writer.write('n1', { title: 'b' });
  await tick();
  calls[0].finish(new Error('quota'));
  await first;
  expect(onError).toHaveBeenCalledWith(expect.objectContaining({ message: 'quota' }), 'n1');
  await tick();
  expect(calls[1].patch).toEqual({ title: 'b' });
  calls[1].finish();
  await writer.settle();
});
