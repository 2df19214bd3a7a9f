import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createAutosave, onLeaveOrFlush } from './autosave';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('a burst of changes saves once, 600 ms after the last one', () => {
  const save = vi.fn();
  const auto = createAutosave(save);
  for (let i = 0; i < 10; i++) {
    auto.changed();
    vi.advanceTimersByTime(500);
  }
  expect(save).not.toHaveBeenCalled();
  vi.advanceTimersByTime(100);
  expect(save).toHaveBeenCalledTimes(1);
  expect(auto.pending).toBe(false);
});

test('flush saves a waiting change at once and only once; nothing waiting saves nothing', () => {
  const save = vi.fn();
  const auto = createAutosave(save);
  auto.flush();
  expect(save).not.toHaveBeenCalled();
  auto.changed();
  auto.flush();
  vi.advanceTimersByTime(1000);
  expect(save).toHaveBeenCalledTimes(1);
});

test('dispose saves what waits and ignores later changes', () => {
  const save = vi.fn();
  const auto = createAutosave(save);
  auto.changed();
  auto.dispose();
  auto.changed();
  vi.advanceTimersByTime(1000);
  expect(save).toHaveBeenCalledTimes(1);
});

test.each([
  ['vn:flush', () => window.dispatchEvent(new Event('vn:flush'))],
  ['pagehide', () => window.dispatchEvent(new Event('pagehide'))],
  ['beforeunload', () => window.dispatchEvent(new Event('beforeunload'))],
])('the window event %s flushes', (_name, fire) => {
  const flush = vi.fn();
  const stop = onLeaveOrFlush(window, flush);
  fire();
  expect(flush).toHaveBeenCalledTimes(1);
  stop();
  fire();
  expect(flush).toHaveBeenCalledTimes(1);
});
