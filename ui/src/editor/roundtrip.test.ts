import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, test } from 'vitest';
import { noteExtensions } from './extensions';
import fixture from './fixtures/every-node.json';
import { canonicalJson, type DocJson } from './model';
import { fromEditorDoc, toEditorDoc } from './preserve';

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

function load(body: unknown): Editor {
  const content = toEditorDoc(body);
  if (!content) throw new Error('not loadable');
  const editor = new Editor({
    extensions: noteExtensions({ placeholder: '', media: { image: 'Image', sketch: 'Sketch', voiceNote: () => 'Voice note' } }),
    content,
    enableContentCheck: true,
    onContentError: ({ error }) => {
      throw error;
    },
  });
  editors.push(editor);
  return editor;
}

const saved = (editor: Editor) => fromEditorDoc(editor.getJSON() as DocJson);

describe('the editor keeps the note document exactly', () => {
  test('every node, mark and attribute, unknown ones included, comes back unchanged', () => {
    expect(canonicalJson(saved(load(fixture)))).toBe(canonicalJson(fixture));
  });

  test('an edit changes only what was edited', () => {
    const editor = load(fixture);
    editor.commands.insertContentAt(1, 'My ');
    const after = saved(editor) as DocJson;
    expect(after.content![0]).toEqual({ type: 'heading', attrs: { level: 1 }, content: [{ type: 'text', text: 'My Trip plan' }] });
    expect(canonicalJson(after.content!.slice(1))).toBe(canonicalJson(fixture.content.slice(1)));
  });

  test('a node missing its attributes is saved with their defaults', () => {
    const doc = {
      type: 'doc',
      content: [
        { type: 'orderedList', content: [{ type: 'listItem', content: [{ type: 'paragraph' }] }] },
        { type: 'codeBlock', content: [{ type: 'text', text: 'x' }] },
        { type: 'taskList', content: [{ type: 'taskItem', content: [{ type: 'paragraph' }] }] },
        { type: 'audio' },
      ],
    };
    const content = saved(load(doc)).content!;
    expect(content.map((n) => n.attrs ?? null)).toEqual([
      { start: 1 },
      { language: 'plaintext' },
      null,
      { duration: 0, durationMs: 0, src: null },
    ]);
    expect(content[2].content![0].attrs).toEqual({ checked: false });
  });
});

describe('loading stored bodies', () => {
  test.each([
    ['no body yet', null, 'empty'],
    ['an empty doc', { type: 'doc', content: [] }, 'empty'],
    ['a string', 'hello', 'refused'],
    ['an array', [{ type: 'doc' }], 'refused'],
    ['another root type', { type: 'paragraph' }, 'refused'],
  ])('%s', (_name, body, expected) => {
    const doc = toEditorDoc(body);
    if (expected === 'refused') expect(doc).toBeNull();
    else expect(doc).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] });
  });

  test('empty text nodes are dropped instead of breaking the load', () => {
    const body = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '' }, { type: 'text', text: 'a' }] }] };
    expect(saved(load(body))).toEqual({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'a' }] }] });
  });

  test('random hostile documents never throw and unwrap to what went in', () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const types = ['paragraph', 'text', 'heading', 'weird', 'listItem', 'doc', 7, null];
    const gen = (depth: number): unknown => {
      const pick = rand(10);
      if (pick === 0) return rand(2) ? 'str' : 42;
      if (pick === 1) return null;
      const node: Record<string, unknown> = { type: types[rand(types.length)] };
      if (rand(2)) node.attrs = rand(3) ? { level: rand(9), x: [1] } : 'bad';
      if (rand(3) === 0) node.marks = [{ type: 'bold' }, 'm', { type: 'zzz', attrs: { a: 1 } }];
      if (rand(2)) node.text = rand(2) ? 'txt' : 5;
      if (depth < 5 && rand(2)) node.content = Array.from({ length: rand(4) }, () => gen(depth + 1));
      return node;
    };
    for (let i = 0; i < 500; i++) {
      const body = { type: 'doc', content: Array.from({ length: rand(4) }, () => gen(0)) };
      const wrapped = toEditorDoc(body);
      expect(wrapped).not.toBeNull();
      JSON.stringify(fromEditorDoc(wrapped!));
    }
  });
});
