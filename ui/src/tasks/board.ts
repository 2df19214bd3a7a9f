// The tasks board as rows to draw: which sections show, in which order, and how many of the
// finished tasks; plus the local dates and times the board and its fields speak in.
import type { TaskEntry, TasksBoard } from '../host/contract.gen';

export const SECTIONS = ['overdue', 'today', 'upcoming', 'someday', 'done'] as const;
export type Section = (typeof SECTIONS)[number];

/** Finished tasks shown at most when their section is opened. */
export const DONE_SHOWN = 100;
export const TASK_CHARS = 500;

export type BoardRow =
  | { kind: 'section'; section: Section; count: number; open: boolean }
  | { kind: 'task'; section: Section; entry: TaskEntry };

/**
 * Sections with tasks, in board order, each followed by its tasks; "done" starts closed and,
 * opened, lists at most DONE_SHOWN. No rows at all means the board is empty.
 */
export function boardRows(board: TasksBoard, doneOpen: boolean): BoardRow[] {
  const rows: BoardRow[] = [];
  for (const section of SECTIONS) {
    const entries = board[section];
    if (entries.length === 0) continue;
    const open = section !== 'done' || doneOpen;
    rows.push({ kind: 'section', section, count: entries.length, open });
    if (!open) continue;
    const shown = section === 'done' ? entries.slice(0, DONE_SHOWN) : entries;
    for (const entry of shown) rows.push({ kind: 'task', section, entry });
  }
  return rows;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date "YYYY-MM-DD" of a moment. */
export function localDay(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

/** The local minute "YYYY-MM-DDTHH:MM" of a moment. */
export function localMinute(at: Date): string {
  return `${localDay(at)}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

/** A reminder field's value once it is a whole "YYYY-MM-DDTHH:MM" (seconds dropped); else nothing. */
export function reminderValue(value: string): string | null {
  const minute = value.slice(0, 16);
  return /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(minute) ? minute : null;
}

/** The quick-add field's task: its text, then " 📅 " and the date when one was picked. */
export function quickAddText(text: string, due: string): string | null {
  const clean = text.trim().slice(0, TASK_CHARS);
  if (!clean) return null;
  return /^\d{4}-\d{2}-\d{2}$/.test(due) ? `${clean} 📅 ${due}` : clean;
}
