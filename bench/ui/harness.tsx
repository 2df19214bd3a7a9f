// The note editor alone, loaded with a generated note of the size the query asks for
// (?chars=200000), for measuring what one keystroke costs.
import { createRoot } from 'react-dom/client';
import { NoteEditor } from '../../ui/src/editor/NoteEditor';
import type { DocJson } from '../../ui/src/editor/model';

function generatedNote(chars: number): DocJson {
  const sentence = 'The quick brown fox jumps over the lazy dog while the notes keep growing. ';
  const blocks: DocJson[] = [{ type: 'heading', attrs: { level: 1 }, content: [{ type: 'text', text: 'A long note' }] }];
  let total = 0;
  for (let i = 0; total < chars; i++) {
    const text = `${i}: ${sentence.repeat(3)}`.slice(0, Math.min(240, chars - total));
    total += text.length;
    if (i % 25 === 10) {
      blocks.push({ type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: i % 2 === 0 }, content: [{ type: 'paragraph', content: [{ type: 'text', text: `${text} 📅 2026-12-01` }] }] }] });
    } else if (i % 40 === 20) {
      blocks.push({ type: 'codeBlock', attrs: { language: 'javascript' }, content: [{ type: 'text', text: `const line${i} = ${JSON.stringify(text)};` }] });
    } else {
      blocks.push({ type: 'paragraph', content: [{ type: 'text', text }] });
    }
  }
  blocks.push({ type: 'paragraph' });
  return { type: 'doc', content: blocks };
}

const chars = Number(new URLSearchParams(location.search).get('chars') ?? '1000');
createRoot(document.getElementById('root')!).render(
  <NoteEditor
    body={generatedNote(chars)}
    editable
    t={(key) => key}
    onSave={() => undefined}
    isWriting={() => false}
    onOpenNote={() => undefined}
    onOpenUrl={() => undefined}
    searchNotes={async () => []}
    createNote={async () => null}
  />,
);
