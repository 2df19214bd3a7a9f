import type { Editor } from '@tiptap/core';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { NoteRow, Tag } from '../host/contract.gen';
import { NotePane } from './NotePane';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out; the editor asks where the cursor is when it scrolls it into view.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const NOTE: NoteRow = {
  id: 'n1', workspace_id: 'w', notebook_id: null, title: 'Groceries', body: null, body_text: '', tag_ids: [],
  pinned: false, archived: false, trashed_at: null, source_url: null, deleted: false, clocks: {},
  created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', version: 0, _dirty: 0,
};
const TAGS: Tag[] = [{ id: 't1', workspace_id: 'w', name: 'Work', color: null, deleted: false, clocks: {}, created_at: '', updated_at: '', version: 0, _dirty: 0 }];

// The bridge as the pane sees it: a stored note, the tag list, and a record of every write.
function fakeHost(note: NoteRow) {
  const calls: Array<[string, unknown[]]> = [];
  const changed: Array<() => void> = [];
  const answers: Record<string, (...args: unknown[]) => unknown> = {
    'repo.getNote': () => note,
    'repo.backlinks': () => [],
    'repo.listNotebooks': () => [],
    'repo.listTags': () => TAGS,
    'repo.ensureTag': (name) => TAGS.find((t) => t.name.toLowerCase() === String(name).replace(/^#/, '').trim().toLowerCase()) ?? null,
    'repo.updateNote': () => note,
    'repo.snapshotNote': () => null,
    'repo.peekNote': (id) => (id === 'abcd1234-0000-4000-8000-00000000000a' ? { ...note, id } : null),
  };
  const host = {
    call: vi.fn(async (op: string, ...args: unknown[]) => {
      calls.push([op, args]);
      return answers[op]?.(...args);
    }),
    EventsOn: (_name: string, listener: () => void) => {
      changed.push(listener);
      return () => undefined;
    },
    OpenInBrowser: vi.fn(async () => undefined),
  };
  return { host: host as unknown as Parameters<typeof NotePane>[0]['host'], calls, answers, changed };
}

let root: Root | null = null;
let el: HTMLElement;
beforeEach(() => {
  el = document.createElement('div');
  document.body.append(el);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  el.remove();
  vi.useRealTimers();
});

async function show(note: NoteRow, readOnly = false, extra: Partial<Parameters<typeof NotePane>[0]> = {}) {
  const fake = fakeHost(note);
  root = createRoot(el);
  await act(async () => root!.render(<NotePane noteId={note.id} host={fake.host} readOnly={readOnly} {...extra} />));
  await act(async () => undefined);
  return fake;
}

const buttons = () => [...el.querySelectorAll('.note-pane-actions .note-pane-action')].map((b) => b.textContent);
const title = () => el.querySelector<HTMLInputElement>('[data-testid="note-title"]')!;

describe('what the pane offers in each state', () => {
  const menuEntries = async () => {
    await act(async () => el.querySelector<HTMLButtonElement>('[data-testid="note-menu"]')!.click());
    const entries = [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
    await act(async () => void document.querySelector('[role="menu"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    return entries;
  };
  test.each([
    ['a live note', NOTE, false, ['Pin', 'Archive', 'Move to trash'], ['Version history', 'Export as Markdown', 'Export as HTML', 'Pin', 'Archive', 'Move to trash'], false, true],
    ['a pinned, archived note', { ...NOTE, pinned: true, archived: true }, false, ['Unpin', 'Unarchive', 'Move to trash'], ['Version history', 'Export as Markdown', 'Export as HTML', 'Unpin', 'Unarchive', 'Move to trash'], false, true],
    ['a trashed note', { ...NOTE, trashed_at: '2026-01-02T00:00:00.000Z' }, false, ['Restore', 'Delete forever'], ['Export as Markdown', 'Export as HTML', 'Restore', 'Delete forever'], true, false],
    ['a read-only workspace', NOTE, true, [], ['Version history', 'Export as Markdown', 'Export as HTML'], true, false],
  ])('%s', async (_name, note, readOnly, actions, menu, selectorDisabled, editable) => {
    await show(note, readOnly);
    expect(buttons()).toEqual(actions);
    expect(await menuEntries()).toEqual(menu);
    expect(el.querySelector<HTMLSelectElement>('.note-pane-notebook')!.disabled).toBe(selectorDisabled);
    expect(title().readOnly).toBe(!editable);
    expect(el.querySelector('.ProseMirror')!.getAttribute('contenteditable')).toBe(String(editable));
  });

  test('the menu opens the note on its own, from the keyboard too', async () => {
    const onOpenWindow = vi.fn();
    await show(NOTE, false, { onOpenWindow, openLabel: 'menu.openTab' });
    const select = el.querySelector<HTMLSelectElement>('.note-pane-notebook')!;
    select.focus();
    await act(async () => void select.dispatchEvent(new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true })));
    const first = document.querySelector<HTMLButtonElement>('[role="menuitem"]')!;
    expect(first.textContent).toBe('Open in new tab');
    expect(document.activeElement).toBe(first);
    await act(async () => first.click());
    expect(onOpenWindow).toHaveBeenCalledWith(NOTE.id);
  });
});

test.each([
  ['quota_db', 'Storage is full'],
  ['forbidden', 'The server rejected this note (forbidden).'],
])('a row refused with %s says so', async (code, text) => {
  await show({ ...NOTE, _rejected: code });
  expect(el.querySelector('[role="status"]')!.textContent).toContain(text);
});

test('in a read-only workspace a note without tags has no tag editor, one with tags shows bare chips', async () => {
  await show(NOTE, true);
  expect(el.querySelector('[data-testid="note-tags"]')).toBeNull();
  act(() => root!.unmount());
  await show({ ...NOTE, tag_ids: ['t1'] }, true);
  expect(el.querySelector('[data-testid="note-tags"]')!.textContent).toBe('#Work');
  expect(el.querySelector('.note-pane-tag-remove')).toBeNull();
});

test('adding a tag the note already has, typed as "#work", writes nothing', async () => {
  const { calls } = await show({ ...NOTE, tag_ids: ['t1'] });
  const input = el.querySelector<HTMLInputElement>('.note-pane-tag-form input')!;
  await act(async () => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setValue.call(input, '#work');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => input.form!.requestSubmit());
  expect(calls.filter(([op]) => op === 'repo.ensureTag')).toEqual([['repo.ensureTag', ['#work']]]);
  expect(calls.filter(([op]) => op === 'repo.updateNote')).toEqual([]);
});

test('a row read while the pane\'s own write lands never replaces what was typed', async () => {
  let stored = NOTE;
  const fake = await show(NOTE);
  // Reads and writes finish when the test says so: the read was asked before the write landed
  // and is answered after it, with the row as it was when asked.
  const pending: Array<() => void> = [];
  fake.answers['repo.getNote'] = () => {
    const asOfNow = stored;
    return new Promise((resolve) => pending.push(() => resolve(asOfNow)));
  };
  fake.answers['repo.updateNote'] = (_id, patch) =>
    new Promise((resolve) => pending.push(() => resolve((stored = { ...stored, ...(patch as object) }))));
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setValue.call(title(), 'Groceries!');
    title().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => fake.changed.forEach((f) => f()));
  const [finishWrite, answerRead] = pending.splice(0);
  await act(async () => finishWrite());
  await act(async () => answerRead());
  expect(title().value).toBe('Groceries!');
  await act(async () => pending.splice(0).forEach((f) => f()));
  expect(title().value).toBe('Groceries!');
  expect(stored.title).toBe('Groceries!');
});

test('a note link opens its note, or says the note no longer exists', async () => {
  const link = (id: string) => ({ type: 'text', text: id, marks: [{ type: 'link', attrs: { href: `note:${id}` } }] });
  const body = { type: 'doc', content: [{ type: 'paragraph', content: [link('abcd1234-0000-4000-8000-00000000000a'), { type: 'text', text: ' ' }, link('abcd1234-0000-4000-8000-00000000000b')] }] };
  const onOpenNote = vi.fn();
  const onError = vi.fn();
  await show({ ...NOTE, body }, true, { onOpenNote, onError });
  for (const a of el.querySelectorAll('.ProseMirror a')) {
    await act(async () => void a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
  }
  expect(onOpenNote.mock.calls).toEqual([['abcd1234-0000-4000-8000-00000000000a']]);
  expect(onError.mock.calls).toEqual([['That note no longer exists']]);
});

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

test.each(Array.from({ length: 12 }, (_, i) => i + 1))('typing against a slow engine keeps every keystroke in place (seed %i)', async (seed) => {
  vi.useFakeTimers();
  const random = seeded(seed);
  const engine = slowEngine(random);
  root = createRoot(el);
  await act(async () => root!.render(<NotePane noteId="n1" host={engine.host} />));
  await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
  const editor = () => (el.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;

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
