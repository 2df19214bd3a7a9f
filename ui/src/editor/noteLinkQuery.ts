// Typing "[[" starts a link to another note: the text typed after it, up to the cursor, is the
// search for the note picker.
import type { EditorState } from '@tiptap/pm/state';

export interface NoteLinkQuery {
  /** The search text typed after "[[". */
  query: string;
  /** Where "[[" starts and where the cursor is: the range the chosen link replaces. */
  from: number;
  to: number;
}

const MAX_QUERY = 80;
const OPEN = /\[\[([^[\]\n]*)$/;

export function noteLinkQueryAt(state: EditorState): NoteLinkQuery | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $pos = selection.$from;
  if (!$pos.parent.isTextblock || $pos.parent.type.spec.code) return null;
  const start = Math.max(0, $pos.parentOffset - MAX_QUERY - 2);
  const before = $pos.parent.textBetween(start, $pos.parentOffset, undefined, '\ufffc');
  const match = OPEN.exec(before);
  if (!match) return null;
  return { query: match[1], from: $pos.pos - match[0].length, to: $pos.pos };
}
