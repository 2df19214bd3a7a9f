import { Editor, type JSONContent } from '@tiptap/core';
import { afterEach, expect, test } from 'vitest';
import { noteExtensions } from './extensions';

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

const task = (text: string, nested: JSONContent[] = []): JSONContent => ({
  type: 'taskItem',
  attrs: { checked: false },
  content: [{ type: 'paragraph', content: [{ type: 'text', text }] }, ...nested],
});

function load(content: JSONContent[]): Editor {
  const editor = new Editor({ extensions: noteExtensions({ placeholder: '', media: { image: '', sketch: '', voiceNote: () => '' } }), content: { type: 'doc', content } });
  editors.push(editor);
  return editor;
}

const chips = (editor: Editor) => [...editor.view.dom.querySelectorAll('.vn-task-marker')].map((el) => `${el.className.split('is-')[1]}:${el.textContent}`);

test('due dates and reminders after checklist items show as chips, nested items included', () => {
  const editor = load([
    { type: 'taskList', content: [task('Pay rent ⏰ 2025-03-01 08:30 📅 2025-03-01', [{ type: 'taskList', content: [task('Call 📅2025-04-02')] }])] },
    { type: 'paragraph', content: [{ type: 'text', text: 'Not a task 📅 2025-03-01' }] },
    { type: 'taskList', content: [task('Bad 📅 2025-3-1 ⏰ 2025-03-01')] },
  ]);
  expect(chips(editor)).toEqual(['remind:⏰ 2025-03-01 08:30', 'due:📅 2025-03-01', 'due:📅2025-04-02']);
});

test('typing a marker anywhere in a long note marks it, and breaking it unmarks it', () => {
  const filler = Array.from({ length: 300 }, (_, i) => ({ type: 'paragraph', content: [{ type: 'text', text: `line ${i}` }] }));
  const editor = load([...filler, { type: 'taskList', content: [task('Ship')] }, ...filler]);
  let end = 0;
  editor.state.doc.descendants((node, pos) => {
    if (node.isText && node.text === 'Ship') end = pos + node.nodeSize;
  });
  editor.commands.insertContentAt(end, ' 📅 2026-12-01');
  expect(chips(editor)).toEqual(['due:📅 2026-12-01']);
  editor.commands.deleteRange({ from: end + 8, to: end + 9 });
  expect(chips(editor)).toEqual([]);
});
