import type { Editor } from '@tiptap/core';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { DocJson } from './model';
import { fromEditorDoc } from './preserve';
import { NoteEditor, type NoteEditorProps } from './NoteEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out; the editor asks where the cursor is when it scrolls it into view.
Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let root: Root | null = null;
let container: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.append(container);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  vi.useRealTimers();
});

const para = (text: string): DocJson => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });

function mount(overrides: Partial<NoteEditorProps>) {
  const props: NoteEditorProps = {
    body: para('hello'),
    editable: true,
    t: (key, vars) => (vars ? `${key} ${JSON.stringify(vars)}` : key),
    onSave: vi.fn(),
    isWriting: () => false,
    onOpenNote: vi.fn(),
    onOpenUrl: vi.fn(),
    searchNotes: async () => [],
    createNote: async () => null,
    ...overrides,
  };
  root = createRoot(container);
  act(() => root!.render(<NoteEditor {...props} />));
  const rerender = (next: Partial<NoteEditorProps>) => act(() => root!.render(<NoteEditor {...props} {...next} />));
  return { props, rerender };
}

// The editor keeps a reference to itself on its content element.
function view(): Editor {
  return (container.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
}

test('typing saves the whole body once after the quiet spell, and unmounting saves what waits', () => {
  const onSave = vi.fn();
  mount({ onSave });
  act(() => view().commands.insertContentAt(6, ' world'));
  act(() => view().commands.insertContentAt(12, '!'));
  expect(onSave).not.toHaveBeenCalled();
  act(() => vi.advanceTimersByTime(600));
  expect(onSave.mock.calls).toEqual([[para('hello world!')]]);

  act(() => view().commands.insertContentAt(13, '?'));
  act(() => root!.unmount());
  root = null;
  expect(onSave.mock.calls.at(-1)).toEqual([para('hello world!?')]);
});

test('"vn:flush" saves at once', () => {
  const onSave = vi.fn();
  mount({ onSave });
  act(() => view().commands.insertContentAt(6, '+'));
  act(() => window.dispatchEvent(new Event('vn:flush')));
  expect(onSave.mock.calls).toEqual([[para('hello+')]]);
});

test('a body changed elsewhere is shown, but never over unsaved typing', () => {
  const onSave = vi.fn();
  let writing = false;
  const { rerender } = mount({ onSave, isWriting: () => writing });
  act(() => void view().commands.setTextSelection(3));
  rerender({ body: para('from the other window') });
  expect(view().getText()).toBe('from the other window');
  expect(view().state.selection.from).toBe(3); // the caret stays put

  act(() => view().commands.insertContentAt(1, 'mine '));
  rerender({ body: para('stale') });
  expect(view().getText()).toBe('mine from the other window');

  act(() => vi.advanceTimersByTime(600));
  writing = true; // the save is still on its way: an older body must not come back
  rerender({ body: para('older') });
  expect(view().getText()).toBe('mine from the other window');
  writing = false;
  rerender({ body: onSave.mock.calls[0][0] });
  expect(view().getText()).toBe('mine from the other window');
});

test('the page re-rendering the editor leaves its view alone', () => {
  // Re-applied options redraw the view from its state under the user's caret.
  const { rerender } = mount({});
  const updateState = vi.spyOn(view().view, 'updateState');
  rerender({ onSave: vi.fn(), isWriting: () => false, onOpenNote: vi.fn() });
  expect(updateState).not.toHaveBeenCalled();
});

test('a body the editor cannot read is shown as unreadable and never saved over', () => {
  const onSave = vi.fn();
  mount({ onSave, body: { type: 'doc', content: [{ type: 'bulletList', content: [{ type: 'paragraph' }] }] } });
  expect(container.textContent).toContain('ed.unreadable');
  act(() => window.dispatchEvent(new Event('vn:flush')));
  expect(onSave).not.toHaveBeenCalled();
});

test('"[[" offers notes by title; Enter links the chosen one, and choosing "create" makes the note first', async () => {
  vi.useRealTimers();
  const onSave = vi.fn();
  const searchNotes = vi.fn(async (q: string) => [{ id: 'abcd1234-0000-4000-8000-000000000001', title: `Groceries ${q}` }]);
  const createNote = vi.fn(async (title: string) => ({ id: 'abcd1234-0000-4000-8000-000000000002', title }));
  mount({ onSave, searchNotes, createNote, body: null });
  await act(async () => view().commands.insertContent('See [[gro'));
  expect(searchNotes).toHaveBeenLastCalledWith('gro');
  const options = () => [...container.querySelectorAll('[role="option"]')].map((o) => o.textContent);
  expect(options()).toEqual(['Groceries gro', 'nl.create {"title":"gro"}']);

  await act(async () => view().view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
  const link = { type: 'link', attrs: { href: 'note:abcd1234-0000-4000-8000-000000000001', rel: 'noopener noreferrer nofollow', target: '_blank' } };
  expect(fromEditorDoc(view().getJSON() as DocJson).content![0].content).toEqual([
    { type: 'text', text: 'See ' },
    { type: 'text', text: 'Groceries gro', marks: [link] },
    { type: 'text', text: ' ' },
  ]);
  expect(container.querySelector('[role="listbox"]')).toBeNull();

  await act(async () => view().commands.insertContent('[[Trip'));
  await act(async () => view().view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })));
  await act(async () => view().view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
  expect(createNote).toHaveBeenCalledWith('Trip');
  expect(view().getText()).toBe('See Groceries gro Trip ');
});

describe('following links', () => {
  const body: DocJson = {
    type: 'doc',
    content: [
      {
        type: 'paragraph',
        content: [
          { type: 'text', text: 'note', marks: [{ type: 'link', attrs: { href: 'note:abcd1234-0000-4000-8000-000000000001' } }] },
          { type: 'text', text: ' ' },
          { type: 'text', text: 'web', marks: [{ type: 'link', attrs: { href: 'https://example.com/a' } }] },
        ],
      },
    ],
  };
  test.each([
    ['editing, plain click', true, {}, [], []],
    ['editing, Ctrl+click', true, { ctrlKey: true }, ['abcd1234-0000-4000-8000-000000000001'], ['https://example.com/a']],
    ['editing, ⌘+click', true, { metaKey: true }, ['abcd1234-0000-4000-8000-000000000001'], ['https://example.com/a']],
    ['read-only, plain click', false, {}, ['abcd1234-0000-4000-8000-000000000001'], ['https://example.com/a']],
  ])('%s', (_name, editable, keys, notes, urls) => {
    const onOpenNote = vi.fn();
    const onOpenUrl = vi.fn();
    mount({ body, editable, onOpenNote, onOpenUrl });
    for (const a of container.querySelectorAll('a')) {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true, ...keys });
      act(() => void a.dispatchEvent(click));
      expect(click.defaultPrevented).toBe(true);
    }
    expect(onOpenNote.mock.calls.flat()).toEqual(notes);
    expect(onOpenUrl.mock.calls.flat()).toEqual(urls);
  });
});

test('an empty note’s placeholder follows a change of language', async () => {
  const { setLanguage, translate } = await import('../i18n/i18n');
  setLanguage('en', false);
  mount({ body: null, t: translate });
  const placeholder = () => container.querySelector('p.is-editor-empty')?.getAttribute('data-placeholder');
  expect(placeholder()).toMatch(/^Start writing/);
  act(() => setLanguage('fr', false));
  expect(placeholder()).toMatch(/^Commencez à écrire/);
  act(() => setLanguage('en', false));
});
