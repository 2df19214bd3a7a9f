import { describe, expect, it, vi } from 'vitest';
import { bytesToBase64, createAttachmentFiles, refOfRow } from './files';

type Listener = (payload: unknown) => void;

function fakeHost(files: Record<string, { mime: string; base64: string; decrypted: boolean } | null>) {
  const listeners = new Map<string, Listener>();
  const calls: string[] = [];
  const host = {
    call: vi.fn(async (op: string, ref: string) => {
      calls.push(`${op} ${ref}`);
      return files[ref] ?? null;
    }),
    EventsOn: (name: string, listener: Listener) => {
      listeners.set(name, listener);
      return () => listeners.delete(name);
    },
  };
  return { host: host as never, calls, emit: (name: string) => listeners.get(name)?.(null) };
}

function fakeUrls() {
  let n = 0;
  const revoked: string[] = [];
  return { revoked, urls: { createObjectURL: () => `blob:test/${(n += 1)}`, revokeObjectURL: (u: string) => void revoked.push(u) } };
}

describe('attachment files', () => {
  it('asks the core once per file, shows SVG only as a data address, forgets decrypted files when told', async () => {
    const png = bytesToBase64(new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
    const { host, calls, emit } = fakeHost({
      'att:a': { mime: 'image/png', base64: png, decrypted: false },
      'slocal:b': { mime: 'image/webp', base64: png, decrypted: true },
      'att:svg': { mime: 'image/svg+xml', base64: 'PHN2Zy8+', decrypted: false },
    });
    const { urls, revoked } = fakeUrls();
    const files = createAttachmentFiles(host, urls);

    expect(await files.url('att:a')).toBe('blob:test/1');
    expect(await files.url('a')).toBe('blob:test/1');
    expect(await files.url('slocal:b')).toBe('blob:test/2');
    expect(await files.url('att:svg')).toBe('data:image/svg+xml;base64,PHN2Zy8+');
    expect(await files.url('att:unknown')).toBeNull();
    expect(calls.filter((c) => c.endsWith(' att:a'))).toHaveLength(1);

    emit('attachments:forget');
    await Promise.resolve();
    expect(revoked).toEqual(['blob:test/2']);
    expect(await files.url('att:a')).toBe('blob:test/1');
    expect(await files.url('slocal:b')).toBe('blob:test/3');

    files.dispose();
    await Promise.resolve();
    expect(revoked).toContain('blob:test/1');
  });

  it('refers to rows by where their bytes live', () => {
    expect(refOfRow({ id: 'x', r2_key: '' })).toBe('att:x');
    expect(refOfRow({ id: 'x', r2_key: 'ws/x/key' })).toBe('att:x');
    expect(refOfRow({ id: 'x', r2_key: 'slocal:x' })).toBe('slocal:x');
  });

  it('encodes large files without overflowing', () => {
    const bytes = new Uint8Array(200_000).map((_, i) => i % 251);
    expect(atob(bytesToBase64(bytes)).length).toBe(200_000);
  });
});
