// Saving while the user types: the document is read and handed on only after a quiet spell, so
// a keystroke costs no serialisation, and at once whenever the pane is about to lose it (another
// note opened, the window closed or hidden, or a "vn:flush" request).

export const SAVE_DELAY_MS = 600;

export interface Autosave {
  /** The document changed: save it after the quiet spell. */
  changed(): void;
  /** Save now if anything is waiting. */
  flush(): void;
  /** True while a change waits for its save. */
  readonly pending: boolean;
  /** Flushes and stops the timer for good. */
  dispose(): void;
}

export function createAutosave(save: () => void, delayMs = SAVE_DELAY_MS): Autosave {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending = false;
  let disposed = false;
  const flush = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (!pending) return;
    pending = false;
    save();
  };
  return {
    changed() {
      if (disposed) return;
      pending = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(flush, delayMs);
    },
    flush,
    get pending() {
      return pending;
    },
    dispose() {
      flush();
      disposed = true;
    },
  };
}

/** The window events after which nothing may be left unsaved. */
export function onLeaveOrFlush(win: Window, flush: () => void): () => void {
  const onVisibility = () => {
    if (win.document.visibilityState === 'hidden') flush();
  };
  win.addEventListener('vn:flush', flush);
  win.addEventListener('pagehide', flush);
  win.addEventListener('beforeunload', flush);
  win.document.addEventListener('visibilitychange', onVisibility);
  return () => {
    win.removeEventListener('vn:flush', flush);
    win.removeEventListener('pagehide', flush);
    win.removeEventListener('beforeunload', flush);
    win.document.removeEventListener('visibilitychange', onVisibility);
  };
}
