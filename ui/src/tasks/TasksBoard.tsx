// The tasks board: every task of the workspace's notes grouped by when it is due, in place of
// the note list and the pane. Tasks are ticked, dated and reminded right here (the change is
// written into the task's note), new ones go to today's daily note, and a task's note opens
// with a click on its title.
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';
import { Icon } from '../app/icons';
import { useRepoRevision } from '../app/useWorkspace';
import { VirtualList } from '../app/VirtualList';
import type { TaskEntry, TaskPatch, TasksBoard as Board } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { shortDate, type Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { boardRows, localMinute, quickAddText, reminderValue, TASK_CHARS, type BoardRow } from './board';
import { openDailyNote } from './dailyNote';
import './tasks.css';

export interface TasksBoardProps {
  host: Pick<HostAdapter, 'call' | 'EventsOn'>;
  writable: boolean;
  onOpenNote: (id: string) => void;
  /** A message for the window's toast: a task added, or a change that failed. */
  onNotice: (text: string) => void;
  onError: (error: unknown) => void;
}

const ROW_HEIGHT = { section: 40, task: 64 } as const;
const DAY: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', year: 'numeric' };
const WHEN: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

/** A "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM" in local time, as the locale writes it. */
function localText(value: string, options: Intl.DateTimeFormatOptions): string {
  const [y, m, d, hh = 0, mm = 0] = value.split(/[-T:]/).map(Number);
  return shortDate(new Date(y, m - 1, d, hh, mm), options);
}

function TaskRow({ entry, writable, t, onChange, onOpenNote }: { entry: TaskEntry; writable: boolean; t: Translate; onChange: (entry: TaskEntry, patch: TaskPatch) => void; onOpenNote: (id: string) => void }) {
  const [reminding, setReminding] = useState(false);
  return (
    <div className={entry.checked ? 'task-row is-done' : 'task-row'} data-testid="task-row">
      <input type="checkbox" aria-label={t('tasks.toggle')} title={t('tasks.toggle')} checked={entry.checked} disabled={!writable} onChange={(e) => onChange(entry, { checked: e.target.checked })} />
      <div className="task-main">
        <span className="task-text">{entry.clean || t('tasks.untitled')}</span>
        <span className="task-meta">
          <button type="button" className="task-note" onClick={() => onOpenNote(entry.noteId)}>
            {entry.noteTitle || t('note.untitled')}
          </button>
          {entry.due && <span className="chip">📅 {localText(entry.due, DAY)}</span>}
          {entry.remind && <span className="chip">⏰ {localText(entry.remind, WHEN)}</span>}
        </span>
      </div>
      {writable && (
        <div className="task-edit">
          <input
            type="date"
            aria-label={t('tasks.dueLabel')}
            title={t('tasks.dueLabel')}
            defaultValue={entry.due ?? ''}
            key={entry.due ?? ''}
            // A date half typed reads as empty: only a whole date is taken while typing, and an
            // emptied field clears the date once it is left.
            onChange={(e) => e.target.value && e.target.value !== entry.due && onChange(entry, { due: e.target.value })}
            onBlur={(e) => !e.target.value && entry.due && onChange(entry, { due: null })}
          />
          {reminding ? (
            <input
              type="datetime-local"
              aria-label={t('tasks.remindLabel')}
              autoFocus
              defaultValue={entry.remind ?? ''}
              onChange={(e) => {
                const value = reminderValue(e.target.value);
                if (value) onChange(entry, { remind: value });
              }}
              onBlur={() => setReminding(false)}
            />
          ) : (
            <button type="button" className="icon-button" aria-label={t('tasks.remindLabel')} title={t('tasks.remindLabel')} onClick={() => setReminding(true)}>
              ⏰
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// Whether reminders may show as system notifications: asked for once, then told as it stands.
function NotificationState({ t }: { t: Translate }) {
  const [permission, setPermission] = useState(() => (typeof Notification === 'undefined' ? null : Notification.permission));
  if (permission === null) return null;
  if (permission === 'granted') return <span className="muted small">{t('tasks.notifOn')}</span>;
  if (permission === 'denied') {
    return (
      <span className="muted small" title={t('tasks.notifDeniedHelp')}>
        {t('tasks.notifDenied')}
      </span>
    );
  }
  return (
    <button type="button" className="small" onClick={() => void Notification.requestPermission().then(setPermission, () => undefined)}>
      {t('tasks.enableNotif')}
    </button>
  );
}

function QuickAdd({ t, onAdd }: { t: Translate; onAdd: (text: string) => Promise<boolean> }) {
  const [text, setText] = useState('');
  const [due, setDue] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const task = quickAddText(text, due);
    if (!task || busy) return;
    setBusy(true);
    if (await onAdd(task)) {
      setText('');
      setDue('');
    }
    setBusy(false);
  };
  return (
    <form className="task-add" onSubmit={(e) => void submit(e)}>
      <input type="text" data-testid="task-add" aria-label={t('tasks.addPh')} placeholder={t('tasks.addPh')} maxLength={TASK_CHARS} value={text} onChange={(e) => setText(e.target.value)} />
      <input type="date" aria-label={t('tasks.dueLabel')} value={due} onChange={(e) => setDue(e.target.value)} />
      <button type="submit" className="primary" disabled={busy || !text.trim()}>
        <Icon name="plus" size={16} /> {t('tasks.add')}
      </button>
    </form>
  );
}

export function TasksBoard({ host, writable, onOpenNote, onNotice, onError }: TasksBoardProps) {
  const { t, lang } = useLanguage();
  const revision = useRepoRevision(host);
  const [board, setBoard] = useState<Board | null>(null);
  const [doneOpen, setDoneOpen] = useState(false);
  // The board is read again when the workspace changes, and each minute, since "today" moves.
  const [minute, setMinute] = useState(() => localMinute(new Date()));
  useEffect(() => {
    const timer = setInterval(() => setMinute(localMinute(new Date())), 30_000);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    let live = true;
    host.call('repo.tasksBoard', { today: minute.slice(0, 10), now: minute }).then(
      (next) => live && setBoard(next),
      (e) => live && onError(e),
    );
    return () => {
      live = false;
    };
  }, [host, revision, minute, onError]);

  const change = useCallback(
    (entry: TaskEntry, patch: TaskPatch) => void host.call('repo.updateTask', entry.noteId, entry.i, patch).catch(onError),
    [host, onError],
  );
  const add = useCallback(
    async (task: string) => {
      try {
        const note = await openDailyNote(host, new Date(), t, lang);
        await host.call('repo.appendTask', note.id, task);
        onNotice(t('tasks.added', { note: note.title || t('note.untitled') }));
        return true;
      } catch (e) {
        onError(e);
        return false;
      }
    },
    [host, t, lang, onNotice, onError],
  );

  const rows = useMemo(() => (board ? boardRows(board, doneOpen) : []), [board, doneOpen]);
  const render = (row: BoardRow) =>
    row.kind === 'section' ? (
      row.section === 'done' ? (
        <button type="button" className="task-section is-toggle" aria-expanded={row.open} onClick={() => setDoneOpen((o) => !o)}>
          <span aria-hidden="true">{row.open ? '▾' : '▸'}</span> {t('tasks.done')} <span className="nav-count">{row.count}</span>
        </button>
      ) : (
        <h3 className={`task-section is-${row.section}`}>
          {t(`tasks.${row.section}`)} <span className="nav-count">{row.count}</span>
        </h3>
      )
    ) : (
      <TaskRow entry={row.entry} writable={writable} t={t} onChange={change} onOpenNote={onOpenNote} />
    );

  return (
    <section className="tasks-board" data-testid="tasks-board" aria-busy={board === null}>
      <header className="tasks-head">
        <h1>{t('tasks.title')}</h1>
        {board && <span className="list-count">{t('tasks.count', { n: board.open })}</span>}
        <span className="tasks-notify">
          <NotificationState t={t} />
        </span>
      </header>
      {writable && <QuickAdd t={t} onAdd={add} />}
      <p className="muted small tasks-help">
        {t('tasks.help')}
        {board?.nextReminder ? ` ${t('tasks.nextRem', { when: localText(board.nextReminder, WHEN) })}` : ''}
      </p>
      {board && rows.length === 0 && (
        <div className="empty-state" data-testid="empty-state">
          <p>{t('tasks.empty')}</p>
        </div>
      )}
      {rows.length > 0 && (
        <VirtualList<BoardRow>
          className="tasks-list"
          role="list"
          label={t('tasks.title')}
          rows={rows}
          heightOf={(row) => ROW_HEIGHT[row.kind]}
          keyOf={(row) => (row.kind === 'section' ? `s-${row.section}` : `${row.entry.noteId}:${row.entry.i}`)}
          render={render}
        />
      )}
    </section>
  );
}
