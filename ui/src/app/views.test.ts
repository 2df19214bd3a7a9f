import { describe, expect, it } from 'vitest';
import type { NoteSummary } from '../host/contract.gen';
import { lookup, dictionaries } from '../i18n/i18n';
import { emptyState, listRows, nextNotebookColour, placeNewNote, type View } from './views';

const t = (key: string, vars?: Record<string, string | number>) => lookup(dictionaries, 'en', key, vars);
const all: View = { kind: 'all' };
const trash: View = { kind: 'trash' };
const notebook: View = { kind: 'notebook', id: 'nb1' };

describe('emptyState', () => {
  const nothing = { all: 0, archive: 0, trash: 0 };
  it.each([
    ['a brand-new workspace welcomes', all, '', nothing, true, 'Welcome to Verdalis', 'write'],
    ['one trashed note ends the welcome', all, '', { ...nothing, trash: 1 }, true, 'No notes here yet', 'write'],
    ['a search in the trash is a search', trash, 'zebra', { ...nothing, trash: 2 }, true, 'No matching notes', 'clearSearch'],
    ['the trash has its own state', trash, '  ', nothing, true, 'Trash is empty', 'backAll'],
    ['a notebook says so', notebook, '', { ...nothing, all: 3 }, true, 'This notebook is empty', 'write'],
    ['read-only never offers to write, nor welcomes', all, '', nothing, false, 'No notes here yet', null],
  ] as const)('%s', (_, view, query, counts, writable, title, action) => {
    const state = emptyState(view, query, counts, writable, t);
    expect([state.title, state.action]).toEqual([title, action]);
  });

  it('quotes the search and explains read-only access', () => {
    expect(emptyState(all, ' plan ', { all: 1, archive: 0, trash: 0 }, true, t).body).toBe('Nothing matches “plan”');
    expect(emptyState(notebook, '', { all: 1, archive: 0, trash: 0 }, false, t).body).toBe('You have view-only access to this workspace.');
  });
});

it.each([
  [0, '#ff4d5e'],
  [5, '#b48cff'],
  [6, '#ff7ac6'],
  [7, '#ff4d5e'],
  [15, '#ff9a1f'],
])('with %d notebooks listed the next is %s', (listed, colour) => {
  expect(nextNotebookColour(listed)).toBe(colour);
});

describe('listRows', () => {
  const note = (id: string, pinned: boolean) => ({ id, pinned }) as NoteSummary;
  const shape = (view: View, query: string, notes: NoteSummary[]) =>
    listRows(view, query, notes, t).map((r) => (r.kind === 'section' ? `[${r.label}]` : r.note.id));

  it('heads pinned and other notes in the all view only when both are listed', () => {
    expect(shape(all, '', [note('a', true), note('b', false), note('c', false)])).toEqual(['[Pinned]', 'a', '[Notes]', 'b', 'c']);
    expect(shape(all, '', [note('a', true), note('b', true)])).toEqual(['a', 'b']);
    expect(shape(all, '', [note('b', false)])).toEqual(['b']);
    expect(shape(all, 'x', [note('a', true), note('b', false)])).toEqual(['a', 'b']);
    expect(shape(notebook, '', [note('a', true), note('b', false)])).toEqual(['a', 'b']);
  });
});

it.each([
  [notebook, { notebook_id: 'nb1' }, notebook],
  [{ kind: 'tag', id: 'g1' } as View, { tag_ids: ['g1'] }, { kind: 'tag', id: 'g1' }],
  [trash, {}, all],
  [{ kind: 'archive' } as View, {}, all],
  [{ kind: 'pinned' } as View, {}, all],
])('a new note from %j gets %j and shows in %j', (view, fields, next) => {
  expect(placeNewNote(view)).toEqual({ fields, view: next });
});
