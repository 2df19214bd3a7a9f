// A note written out as one Markdown or HTML file: the core makes the file (pictures embedded),
// then the window's save dialog takes it, or, in a browser tab, the browser's download.
import { bytesToBase64, downloadFile } from '../attachments/files';
import type { NoteFile } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';

export type ExportFormat = 'md' | 'html';

export async function exportNoteFile(
  host: Pick<HostAdapter, 'call' | 'SaveFileCopy'>,
  noteId: string,
  format: ExportFormat,
  doc: Document = document,
): Promise<NoteFile> {
  const file = await host.call('exchange.exportNote', noteId, format);
  const bytes = new TextEncoder().encode(file.content);
  try {
    await host.SaveFileCopy(file.name, bytesToBase64(bytes));
  } catch (error) {
    // A front without dialogs (a browser tab) says so; anything else is a real failure.
    if (!(error instanceof Error) || error.message !== 'not available') throw error;
    downloadFile(doc, new Blob([bytes], { type: file.mime }), file.name);
  }
  return file;
}
