import { describe, expect, test, vi } from 'vitest';
import { base64ToBytes } from '../attachments/files';
import { HostError } from '../host/types';
import { exportNoteFile } from './exportNote';

const FILE = { name: 'Trip a b.md', mime: 'text/markdown;charset=utf-8', content: '# Trip ✈️\n\n![tent.jpg]()\n', size: 27, missing: 1 };

function fakeHost(save: () => Promise<void>) {
  return {
    call: vi.fn(async () => FILE),
    SaveFileCopy: vi.fn(save),
  } as unknown as Parameters<typeof exportNoteFile>[0] & { call: ReturnType<typeof vi.fn>; SaveFileCopy: ReturnType<typeof vi.fn> };
}

describe('exporting a note', () => {
  test('the window saves the UTF-8 file through its dialog', async () => {
    const host = fakeHost(async () => undefined);
    const file = await exportNoteFile(host, 'n1', 'md');
    expect(host.call).toHaveBeenCalledWith('exchange.exportNote', 'n1', 'md');
    const [name, base64] = host.SaveFileCopy.mock.calls[0] as [string, string];
    expect(name).toBe('Trip a b.md');
    expect(new TextDecoder().decode(base64ToBytes(base64))).toBe(FILE.content);
    expect(file.missing).toBe(1);
  });

  test('a browser tab, which has no dialog, gets a download', async () => {
    const host = fakeHost(async () => {
      throw new HostError('not available');
    });
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (created.push(blob), 'blob:x'));
    URL.revokeObjectURL = vi.fn();
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    await exportNoteFile(host, 'n1', 'html');
    expect(clicked).toEqual(['Trip a b.md']);
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(created[0]);
    });
    expect(text).toBe(FILE.content);
    expect(created[0].type).toBe('text/markdown;charset=utf-8');
    click.mockRestore();
  });

  test('any other failure of the dialog is reported, not turned into a download', async () => {
    const host = fakeHost(async () => {
      throw new HostError('file is empty or too large');
    });
    await expect(exportNoteFile(host, 'n1', 'md')).rejects.toThrow('file is empty or too large');
  });
});
