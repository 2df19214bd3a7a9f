// Which link targets a note may hold: links to other notes, and web or mail addresses in their
// canonical form. Everything else (javascript:, file:, data: ...) is refused.
import { isNoteLink, normaliseLink } from '../host/links';

export const NOTE_LINK_PREFIX = 'note:';

/** The target to store for what the user typed or pasted, or null when it is refused. */
export function acceptLinkTarget(raw: string): string | null {
  const text = raw.trim();
  if (isNoteLink(text)) return text;
  return normaliseLink(text);
}

/** The note id of a note link, or null for any other target. */
export function noteIdOfLink(href: string): string | null {
  return isNoteLink(href) ? href.slice(NOTE_LINK_PREFIX.length) : null;
}
