// The note document as the program stores it: which node and mark types it knows, with the
// attributes each one carries. Everything else found in a stored document is kept as it is but
// never created by the editor.

export type DocJson = {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocJson[];
  marks?: MarkJson[];
  text?: string;
  [key: string]: unknown;
};

export type MarkJson = { type: string; attrs?: Record<string, unknown>; [key: string]: unknown };

/** Known node types and the attributes the editor writes for them. */
export const NODE_ATTRS: Readonly<Record<string, readonly string[]>> = {
  doc: [],
  paragraph: [],
  heading: ['level'],
  blockquote: [],
  bulletList: [],
  orderedList: ['start'],
  listItem: [],
  taskList: [],
  taskItem: ['checked'],
  codeBlock: ['language'],
  horizontalRule: [],
  image: ['src', 'alt', 'title', 'width', 'height', 'sketch'],
  audio: ['src', 'duration', 'durationMs'],
  text: [],
  hardBreak: [],
};

/** Known mark types and their attributes. */
export const MARK_ATTRS: Readonly<Record<string, readonly string[]>> = {
  bold: [],
  italic: [],
  underline: [],
  strike: [],
  code: [],
  highlight: [],
  link: ['href', 'target', 'rel'],
};

/** Nodes whose children are inline: an unknown node found among them must stay inline. */
export const INLINE_PARENTS: ReadonlySet<string> = new Set(['paragraph', 'heading']);

export function isKnownNode(type: unknown): type is string {
  return typeof type === 'string' && Object.hasOwn(NODE_ATTRS, type);
}

export function isKnownMark(type: unknown): type is string {
  return typeof type === 'string' && Object.hasOwn(MARK_ATTRS, type);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * JSON with object keys sorted by UTF-16 code unit (the order the core writes and compares
 * documents in, so both sides see the same text for the same document).
 */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isPlainObject(value)) {
    // The default string sort compares UTF-16 code units, which is the order wanted here.
    const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}
