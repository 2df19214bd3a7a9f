// Due dates ("📅 2026-12-01") and reminders ("⏰ 2026-12-01 09:00") typed after a checklist item
// are shown as chips, so the writer sees that they were understood. Only the text blocks a
// change touched are looked at again: a keystroke in a long note costs the same as in a short one.
import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

/** The marker shapes the core reads from a task's text (white space before one belongs to it). */
export const TASK_MARKER = /📅\s?\d{4}-\d{2}-\d{2}|⏰\uFE0F?\s?\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/gu;

const key = new PluginKey<DecorationSet>('vnTaskMarkers');

function markersIn(block: PmNode, pos: number, parent: PmNode | null): Decoration[] {
  // A task's markers live in the first block of its item.
  if (parent?.type.name !== 'taskItem' || parent.firstChild !== block) return [];
  const text = block.textBetween(0, block.content.size, undefined, '\ufffc');
  const found: Decoration[] = [];
  for (const m of text.matchAll(TASK_MARKER)) {
    const from = pos + 1 + m.index;
    const kind = m[0].startsWith('📅') ? 'due' : 'remind';
    found.push(Decoration.inline(from, from + m[0].length, { class: `vn-task-marker is-${kind}` }));
  }
  return found;
}

function scan(doc: PmNode, from: number, to: number): Decoration[] {
  const found: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos, parent) => {
    if (!node.isTextblock) return true;
    found.push(...markersIn(node, pos, parent));
    return false;
  });
  return found;
}

export const TaskMarkers = Extension.create({
  name: 'vnTaskMarkers',
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key,
        state: {
          init: (_config, state) => DecorationSet.create(state.doc, scan(state.doc, 0, state.doc.content.size)),
          apply(tr, set) {
            if (!tr.docChanged) return set;
            let next = set.map(tr.mapping, tr.doc);
            const touched: Array<[number, number]> = [];
            tr.mapping.maps.forEach((map, i) => {
              map.forEach((_oldFrom, _oldTo, newFrom, newTo) => {
                const rest = tr.mapping.slice(i + 1);
                touched.push([rest.map(newFrom, -1), rest.map(newTo, 1)]);
              });
            });
            for (const [from, to] of touched) {
              // Widen to whole text blocks, then decide them afresh.
              const $from = tr.doc.resolve(Math.max(0, Math.min(from, tr.doc.content.size)));
              const $to = tr.doc.resolve(Math.max(0, Math.min(to, tr.doc.content.size)));
              const start = $from.depth > 0 ? $from.before(Math.min($from.depth, 1)) : 0;
              const end = $to.depth > 0 ? $to.after(Math.min($to.depth, 1)) : tr.doc.content.size;
              next = next.remove(next.find(start, end)).add(tr.doc, scan(tr.doc, start, end));
            }
            return next;
          },
        },
        props: { decorations: (state) => key.getState(state) },
      }),
    ];
  },
});
