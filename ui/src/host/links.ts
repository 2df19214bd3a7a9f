// Every link in the page opens outside it: clicks are caught before anything else sees them,
// the link text is made into a safe URL, and the host opens it in the user's browser. Note
// links ("note:<id>") are the editor's own and pass through untouched.

const NOTE_LINK = /^note:[A-Za-z0-9-]{8,64}$/;
const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const EMAIL = /^[^\s/@]+@[^\s/@]*\.[^\s/@]*$/;

export function isNoteLink(href: string): boolean {
  return NOTE_LINK.test(href);
}

/** The URL to open for a link's text, or null when it must open nothing. */
export function normaliseLink(raw: string): string | null {
  let text = raw.trim();
  if (!text) return null;
  // eslint-disable-next-line no-control-regex
  text = text.replace(/[\u0000-\u001f\u007f]/g, '');
  if (!HAS_SCHEME.test(text)) {
    if (EMAIL.test(text)) text = `mailto:${text}`;
    else if (text.startsWith('//')) text = `https:${text}`;
    else text = `https://${text}`;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol === 'mailto:') return url.href;
  if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname) return url.href;
  return null;
}

/** Catches primary and middle clicks on links; returns the function that stops it. */
export function installLinkInterception(doc: Document, open: (url: string) => unknown): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 && event.button !== 1) return;
    const target = event.target as Element | null;
    const anchor = typeof target?.closest === 'function' ? target.closest('a[href]') : null;
    if (!anchor) return;
    const href = anchor.getAttribute('href') ?? '';
    if (isNoteLink(href)) return;
    // A file the page itself made and hands over as a download (a drawing's SVG, a saved copy):
    // it never leaves the page's own origin.
    if (anchor.hasAttribute('download') && href.startsWith('blob:')) return;
    // In text being edited a plain click places the cursor; the editor opens links itself.
    if (anchor.closest('[contenteditable="true"]')) return;
    event.preventDefault();
    const url = normaliseLink(href);
    if (url) open(url);
  };
  doc.addEventListener('click', onClick, true);
  doc.addEventListener('auxclick', onClick, true);
  return () => {
    doc.removeEventListener('click', onClick, true);
    doc.removeEventListener('auxclick', onClick, true);
  };
}
