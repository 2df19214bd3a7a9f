// Carriers for what a stored document holds and this editor does not know (see preserve.ts):
// they show a neutral marker, cannot be edited, and keep their JSON for the save.
import { Extension, Mark, Node } from '@tiptap/core';
import { MARK_ATTRS, NODE_ATTRS } from '../model';
import { EXTRA_ATTR, UNKNOWN_BLOCK, UNKNOWN_INLINE, UNKNOWN_MARK } from '../preserve';

const json = { default: null, rendered: false };

function label(value: unknown): string {
  const type = typeof value === 'object' && value !== null ? (value as { type?: unknown }).type : undefined;
  return typeof type === 'string' ? type : '?';
}

// One carrier for unknown nodes among blocks, one among inline content.
function unknownNode(name: string, inline: boolean) {
  const tag = inline ? 'span' : 'div';
  return Node.create({
    name,
    group: inline ? 'inline' : 'block',
    inline,
    atom: true,
    selectable: true,
    addAttributes: () => ({ json }),
    renderHTML: ({ node }) => [tag, { class: 'vn-unknown', 'data-vn-unknown': label(node.attrs.json) }, `⟨${label(node.attrs.json)}⟩`],
  });
}

export const UnknownBlock = unknownNode(UNKNOWN_BLOCK, false);
export const UnknownInline = unknownNode(UNKNOWN_INLINE, true);

export const UnknownMark = Mark.create({
  name: UNKNOWN_MARK,
  // Several different unknown marks may sit on the same text.
  excludes: '',
  addAttributes: () => ({ json }),
  renderHTML: () => ['span', { class: 'vn-unknown-mark' }, 0],
});

/** Extra attributes and keys of known nodes and marks, carried but never shown. */
export const ExtraAttributes = Extension.create({
  name: 'vnExtraAttributes',
  addGlobalAttributes() {
    const types = [...Object.keys(NODE_ATTRS).filter((t) => t !== 'text'), ...Object.keys(MARK_ATTRS)];
    return [{ types, attributes: { [EXTRA_ATTR]: { default: null, rendered: false, keepOnSplit: false } } }];
  },
});
