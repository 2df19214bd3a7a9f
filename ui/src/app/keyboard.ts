// The main window's keys. One listener on the window; Ctrl and Cmd count alike; a key of one
// character is compared in lower case.

export type ShortcutAction =
  | 'newNote'
  | 'focusSearch'
  | 'cycleTheme'
  | 'next'
  | 'previous'
  | 'pin'
  | 'archive'
  | 'trash'
  | 'escape';

export interface KeyInput {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  return (
    /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) ||
    el.isContentEditable === true ||
    el.closest?.('[contenteditable]:not([contenteditable="false"])') != null
  );
}

export function shortcutFor(e: KeyInput, inTextField: boolean): ShortcutAction | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const mod = e.ctrlKey || e.metaKey;
  if (e.altKey && !mod) {
    switch (key) {
      case 'n':
        return 'newNote';
      case 't':
        return 'cycleTheme';
      case 'ArrowDown':
        return 'next';
      case 'ArrowUp':
        return 'previous';
      case 'p':
        return 'pin';
      case 'a':
        return 'archive';
      case 'Backspace':
        return 'trash';
    }
  }
  if (mod && e.shiftKey && key === 'f') return 'focusSearch';
  if (!mod && !e.altKey && key === '/' && !inTextField) return 'focusSearch';
  if (key === 'Escape') return 'escape';
  return null;
}
