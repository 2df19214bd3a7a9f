// Stored documents may hold what this editor does not know: node types of other versions or
// programs, extra attributes, extra marks. The editor must give them back untouched on save, so
// they travel through it wrapped: an unknown node becomes an opaque atom that holds its JSON,
// an unknown mark an opaque mark, and extra attributes or keys ride along in `vnExtra`.
import {
  INLINE_PARENTS,
  MARK_ATTRS,
  NODE_ATTRS,
  isKnownMark,
  isKnownNode,
  isPlainObject,
  type DocJson,
  type MarkJson,
} from './model';

export const EXTRA_ATTR = 'vnExtra';
export const UNKNOWN_BLOCK = 'vnUnknownBlock';
export const UNKNOWN_INLINE = 'vnUnknownInline';
export const UNKNOWN_MARK = 'vnUnknownMark';

const NODE_KEYS = new Set(['type', 'attrs', 'content', 'marks', 'text']);

type Extra = { attrs?: Record<string, unknown>; node?: Record<string, unknown> };

export const EMPTY_DOC: DocJson = { type: 'doc', content: [{ type: 'paragraph' }] };

/**
 * The editor's form of a stored body: null (no body yet) is an empty document; anything that
 * is not a "doc" gives null, so the caller shows it without letting an edit overwrite it.
 */
export function toEditorDoc(body: unknown): DocJson | null {
  if (body === null || body === undefined) return EMPTY_DOC;
  if (!isPlainObject(body) || body.type !== 'doc') return null;
  const doc = wrapNode(body, false);
  if (!doc) return null;
  if (!doc.content || doc.content.length === 0) doc.content = [{ type: 'paragraph' }];
  return doc;
}

/** The stored form of the editor's document: every wrapped piece back in its place. */
export function fromEditorDoc(doc: DocJson): DocJson {
  return unwrapNode(doc) as DocJson;
}

function splitAttrs(
  source: Record<string, unknown>,
  known: readonly string[],
): { attrs: Record<string, unknown>; extra: Extra } {
  const attrs: Record<string, unknown> = {};
  const extra: Extra = {};
  const given = isPlainObject(source.attrs) ? source.attrs : {};
  for (const [key, value] of Object.entries(given)) {
    if (known.includes(key)) attrs[key] = value;
    else (extra.attrs ??= {})[key] = value;
  }
  for (const [key, value] of Object.entries(source)) {
    if (!NODE_KEYS.has(key)) (extra.node ??= {})[key] = value;
  }
  if (extra.attrs || extra.node) attrs[EXTRA_ATTR] = extra;
  return { attrs, extra };
}

function wrapMark(mark: unknown): MarkJson {
  if (!isPlainObject(mark) || !isKnownMark(mark.type)) return { type: UNKNOWN_MARK, attrs: { json: mark } };
  const { attrs } = splitAttrs(mark, MARK_ATTRS[mark.type]);
  return Object.keys(attrs).length ? { type: mark.type, attrs } : { type: mark.type };
}

function wrapNode(node: unknown, inline: boolean): DocJson | null {
  if (!isPlainObject(node) || !isKnownNode(node.type)) {
    return { type: inline ? UNKNOWN_INLINE : UNKNOWN_BLOCK, attrs: { json: node } };
  }
  if (node.type === 'text') {
    // The editor cannot hold an empty text node, and an empty one carries nothing.
    if (typeof node.text !== 'string' || node.text === '') return null;
    const out: DocJson = { type: 'text', text: node.text };
    if (Array.isArray(node.marks) && node.marks.length) out.marks = node.marks.map(wrapMark);
    return out;
  }
  const { attrs } = splitAttrs(node, NODE_ATTRS[node.type]);
  const out: DocJson = { type: node.type };
  if (Object.keys(attrs).length) out.attrs = attrs;
  if (Array.isArray(node.content)) {
    const childInline = INLINE_PARENTS.has(node.type);
    const content = node.content.map((c) => wrapNode(c, childInline)).filter((c): c is DocJson => c !== null);
    if (content.length) out.content = content;
  }
  return out;
}

function mergeExtra(attrs: Record<string, unknown> | undefined): {
  attrs: Record<string, unknown>;
  node: Record<string, unknown>;
} {
  const own: Record<string, unknown> = { ...(attrs ?? {}) };
  const extra = own[EXTRA_ATTR] as Extra | null | undefined;
  delete own[EXTRA_ATTR];
  return { attrs: { ...own, ...(extra?.attrs ?? {}) }, node: extra?.node ?? {} };
}

function unwrapMark(mark: MarkJson): unknown {
  if (mark.type === UNKNOWN_MARK) return mark.attrs?.json;
  const { attrs, node } = mergeExtra(mark.attrs);
  return Object.keys(attrs).length ? { ...node, type: mark.type, attrs } : { ...node, type: mark.type };
}

function unwrapNode(node: DocJson): unknown {
  if (node.type === UNKNOWN_BLOCK || node.type === UNKNOWN_INLINE) return node.attrs?.json;
  const { attrs, node: extraKeys } = mergeExtra(node.attrs);
  const out: DocJson = { ...extraKeys, type: node.type };
  if (Object.keys(attrs).length) out.attrs = attrs;
  if (node.content) out.content = node.content.map(unwrapNode) as DocJson[];
  if (node.marks) out.marks = node.marks.map(unwrapMark) as MarkJson[];
  if (node.text !== undefined) out.text = node.text;
  return out;
}
