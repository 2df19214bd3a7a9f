// Writes to one note go out one at a time, in order: the bridge may run two calls at once, and
// an older body landing after a newer one would lose the newer keystrokes. Patches that arrive
// while a write is out are merged into one follow-up write, so a fast typist never builds a queue.
import type { NotePatch } from '../host/contract.gen';

export type UpdateNote = (id: string, patch: NotePatch) => Promise<unknown>;

export interface NoteWriter {
  /** Queues the patch; resolves once it was written, or failed (the failure goes to onError). */
  write(noteId: string, patch: NotePatch): Promise<void>;
  /** True while a write to that note is queued or out. */
  busy(noteId: string): boolean;
  /**
   * How many writes to that note have finished. A row read while this number moved may predate
   * the newest write, and must not replace what the user sees.
   */
  finished(noteId: string): number;
  /** Resolves when every queued write has finished. */
  settle(): Promise<void>;
}

interface Lane {
  queued: NotePatch | null;
  waiters: Array<() => void>;
  running: Promise<void> | null;
}

export function createNoteWriter(update: UpdateNote, onError: (error: unknown, noteId: string) => void): NoteWriter {
  const lanes = new Map<string, Lane>();
  const finished = new Map<string, number>();

  const run = async (noteId: string, lane: Lane) => {
    while (lane.queued) {
      const patch = lane.queued;
      const waiters = lane.waiters;
      lane.queued = null;
      lane.waiters = [];
      try {
        await update(noteId, patch);
      } catch (error) {
        // A failed write must not stop the next one, which carries newer content.
        onError(error, noteId);
      }
      finished.set(noteId, (finished.get(noteId) ?? 0) + 1);
      waiters.forEach((resolve) => resolve());
    }
    lane.running = null;
    lanes.delete(noteId);
  };

  return {
    write(noteId, patch) {
      let lane = lanes.get(noteId);
      if (!lane) lanes.set(noteId, (lane = { queued: null, waiters: [], running: null }));
      lane.queued = { ...lane.queued, ...patch };
      const done = new Promise<void>((resolve) => lane!.waiters.push(resolve));
      lane.running ??= run(noteId, lane);
      return done;
    },
    busy: (noteId) => lanes.has(noteId),
    finished: (noteId) => finished.get(noteId) ?? 0,
    async settle() {
      while (lanes.size) await Promise.all([...lanes.values()].map((l) => l.running));
    },
  };
}
