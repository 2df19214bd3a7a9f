// Pictures and voice notes as the page sees them: references in the note ("att:" + id in the
// cloud, "slocal:" + id kept on this computer) are turned into addresses the page can draw, and
// picked, pasted or dropped files go to the core, which shrinks, keeps and uploads them.
import type { HostAdapter } from '../host/types';

type Host = Pick<HostAdapter, 'call' | 'EventsOn'>;

export const CLOUD_PREFIX = 'att:';
export const LOCAL_PREFIX = 'slocal:';

export function isAttachmentRef(src: unknown): src is string {
  return typeof src === 'string' && (src.startsWith(CLOUD_PREFIX) || src.startsWith(LOCAL_PREFIX));
}
export function isLocalRef(src: unknown): boolean {
  return typeof src === 'string' && src.startsWith(LOCAL_PREFIX);
}
export function refId(ref: string): string {
  if (ref.startsWith(CLOUD_PREFIX)) return ref.slice(CLOUD_PREFIX.length);
  if (ref.startsWith(LOCAL_PREFIX)) return ref.slice(LOCAL_PREFIX.length);
  return ref;
}
/** The reference a note stores for a new attachment row. */
export function refOfRow(row: { id: string; r2_key?: string }): string {
  return typeof row.r2_key === 'string' && row.r2_key.startsWith(LOCAL_PREFIX) ? row.r2_key : CLOUD_PREFIX + row.id;
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

/** Standard base64 of the bytes, built in slices so large files never overflow the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(binary);
}

export interface AttachmentFiles {
  /** A displayable address for the reference, or null when the file cannot be had here. */
  url(ref: string): Promise<string | null>;
  /** Stores a file for the note; the reference to insert. A recording passes its length. */
  add(noteId: string, file: File, extra?: { durationMs?: number }): Promise<{ ref: string; kind: 'image' | 'audio' }>;
  dispose(): void;
}

interface Cached {
  url: Promise<string | null>;
  decrypted: boolean;
}

export function createAttachmentFiles(
  host: Host,
  urls: Pick<typeof URL, 'createObjectURL' | 'revokeObjectURL'> = URL,
): AttachmentFiles {
  const cache = new Map<string, Cached>();
  const revoke = (entry: Cached) =>
    void entry.url.then((u) => {
      if (u?.startsWith('blob:')) urls.revokeObjectURL(u);
    });
  // Decrypted files are forgotten when the vault locks.
  const stopForget = host.EventsOn('attachments:forget', () => {
    for (const [id, entry] of cache) {
      if (entry.decrypted) {
        revoke(entry);
        cache.delete(id);
      }
    }
  });
  return {
    url(ref) {
      const id = refId(ref);
      const known = cache.get(id);
      if (known) return known.url;
      const entry: Cached = { url: Promise.resolve(null), decrypted: false };
      entry.url = host.call('attachments.resolve', ref).then(
        (file) => {
          if (!file) {
            cache.delete(id);
            return null;
          }
          entry.decrypted = file.decrypted;
          // A drawing in SVG could run script if it were a page of this origin: it is shown
          // only as a data: address, which an image element never runs.
          if (file.mime === 'image/svg+xml') return `data:image/svg+xml;base64,${file.base64}`;
          return urls.createObjectURL(new Blob([base64ToBytes(file.base64)], { type: file.mime }));
        },
        () => {
          cache.delete(id);
          return null;
        },
      );
      cache.set(id, entry);
      return entry.url;
    },
    async add(noteId, file, extra) {
      const base64 = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
      const audio = file.type.startsWith('audio/');
      const durationMs = audio && extra?.durationMs ? { durationMs: extra.durationMs } : {};
      const row = await host.call(audio ? 'attachments.addAudio' : 'attachments.addImage', noteId, {
        name: file.name,
        type: file.type,
        base64,
        ...durationMs,
      });
      return { ref: refOfRow(row), kind: audio ? 'audio' : 'image' };
    },
    dispose() {
      stopForget();
      for (const entry of cache.values()) revoke(entry);
      cache.clear();
    },
  };
}

/** Saves a plain copy through the host's dialog, or as a browser download where there is none. */
export async function saveCopy(host: Host, ref: string, doc: Document = document): Promise<void> {
  try {
    await host.call('attachments.saveCopy', ref);
  } catch (error) {
    if (!(error instanceof Error) || error.message !== 'not available') throw error;
    const file = await host.call('attachments.plainBytes', refId(ref));
    if (!file) throw new Error('file not on this computer');
    downloadFile(doc, new Blob([base64ToBytes(file.base64)], { type: file.mime }), `attachment${extensionFor(file.mime)}`);
  }
}

/** Offers the bytes as the browser's download under that name. */
export function downloadFile(doc: Document, blob: Blob, name: string): void {
  const link = doc.createElement('a');
  const href = URL.createObjectURL(blob);
  link.href = href;
  link.download = name;
  doc.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(href), 10_000);
}

const EXTENSIONS: Record<string, string> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/webp': '.webp',
  'image/gif': '.gif',
  'audio/webm': '.webm',
  'audio/ogg': '.ogg',
  'audio/mp4': '.m4a',
  'audio/mpeg': '.mp3',
};
export function extensionFor(mime: string): string {
  return EXTENSIONS[mime] ?? '';
}
