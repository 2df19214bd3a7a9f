import type { Editor } from '@tiptap/core';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, expect, test, vi } from 'vitest';
import type { NoteRow } from '../host/contract.gen';
import { NotePane } from './NotePane';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out; the editor asks where the cursor is when it scrolls it into view.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const NOTE: NoteRow = {
  id: 'n1', workspace_id: 'w', notebook_id: null, title: 'Trip', body: null, body_text: '', tag_ids: [],
  pinned: false, archived: false, trashed_at: null, source_url: null, deleted: false, clocks: {},
  created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', version: 0, _dirty: 0,
};

// A small linear congruential generator: the same seed replays the same timings.
function seeded(seed: number) {
  let s = seed >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

// The engine as a busy machine shows it: every read and write answers after a random delay, and
// each write announces the change a little later, so stored bodies of the pane's own saves come
// back at every point of the typing, some of them behind newer saves.
function slowEngine(random: () => number) {
  let stored = NOTE;
  const listeners: Array<() => void> = [];
  const later = <T,>(answer: () => T) => new Promise<T>((resolve) => setTimeout(() => resolve(answer()), Math.floor(random() * 900)));
  const host = {
    call: async (op: string, ...args: unknown[]) => {
      switch (op) {
        case 'repo.getNote':
          return later(() => stored);
        case 'repo.updateNote':
          return later(() => {
            stored = { ...stored, ...(args[1] as object) };
            setTimeout(() => listeners.forEach((l) => l()), Math.floor(random() * 200));
            return stored;
          });
        case 'repo.backlinks':
        case 'repo.listNotebooks':
        case 'repo.listTags':
          return [];
        default:
          return null;
      }
    },
    EventsOn: (_name: string, listener: () => void) => {
      listeners.push(listener);
      return () => undefined;
    },
    OpenInBrowser: async () => undefined,
  };
  return { host: host as unknown as Parameters<typeof NotePane>[0]['host'], stored: () => stored };
}

let root: Root | null = null;
let el: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  el?.remove();
  vi.useRealTimers();
});

test.each(Array.from({ length: 12 }, (_, i) => i + 1))('typing against a slow engine keeps every keystroke in place (seed %i)', async (seed) => {
  vi.useFakeTimers();
  const random = seeded(seed);
  const engine = slowEngine(random);
  el = document.createElement('div');
  document.body.append(el);
  root = createRoot(el);
  await act(async () => root!.render(<NotePane noteId="n1" host={engine.host} />));
  await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
  const editor = () => (el!.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;

  const text = 'See https://example.com/trip soon';
  act(() => void editor().commands.focus('end'));
  for (const ch of text) {
    act(() => void editor().commands.insertContent(ch));
    await act(async () => void (await vi.advanceTimersByTimeAsync(Math.floor(random() * 900))));
  }
  await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
  expect(editor().getText()).toBe(text);
  expect(JSON.stringify(engine.stored().body)).toContain('soon');
});
