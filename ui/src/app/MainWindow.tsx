// The main window: side bar, note list and note pane. A note window shows only the pane.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { DayAgenda } from '../calendar/DayAgenda';
import { useCalendarStatus, useReminderToasts } from '../calendar/useCalendar';
import type { Notebook, Tag } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { useLanguage } from '../i18n/useI18n';
import { NotePane } from '../notepane/NotePane';
import { QuotaBanner } from '../quota/QuotaBanner';
import { StorageDialog } from '../quota/StorageDialog';
import { useQuota } from '../quota/useQuota';
import { SyncIndicator } from '../sync/SyncIndicator';
import { lockedWriteText } from '../vault/errors';
import { EncryptNotebookDialog, setNotebookSealed } from '../vault/NotebookSeal';
import { useNoteSealParts } from '../vault/NoteSeal';
import { SecurityDialog } from '../vault/SecurityDialog';
import { UnlockDialog } from '../vault/UnlockDialog';
import { useVault } from '../vault/useVault';
import { nextThemeSetting, setThemeSetting } from '../theme/theme';
import { ConfirmDialog, type Confirmation } from './ConfirmDialog';
import { Icon, WordMark } from './icons';
import { isTextField, shortcutFor, type ShortcutAction } from './keyboard';
import { NoteList } from './NoteList';
import { TasksBoard } from '../tasks/TasksBoard';
import { Sidebar } from './Sidebar';
import { useWorkspace } from './useWorkspace';
import { nextNotebookColour, placeNewNote, sameView, type View } from './views';
import { errorCode } from '../i18n/errors';

// What was typed last reaches the engine before anything counts unsynced changes.
async function settleEditing(host: Pick<HostAdapter, 'call'>): Promise<void> {
  window.dispatchEvent(new Event('vn:flush'));
  await new Promise((resolve) => setTimeout(resolve, 0));
  await host.call('repo.settle');
}

export interface SignedInAccount {
  email: string;
  /** Without `discardUnsynced`, unsynced changes stop it and their number comes back. */
  signOut(discardUnsynced: boolean): Promise<'done' | { confirm: number }>;
}

// The grid library is large; it loads the first time the calendar opens.
const CalendarScreen = lazy(() => import('../calendar/CalendarScreen').then((m) => ({ default: m.CalendarScreen })));

export interface MainWindowProps {
  host: HostAdapter;
  /** The workspace shown; note windows opened from here open in it. */
  workspaceId?: string;
  /** Set in a note window: the one note it shows. */
  noteWindow?: string | null;
  writable?: boolean;
  signedIn?: boolean;
  /** Signed in: the account row's address and sign-out. */
  account?: SignedInAccount;
  /** Signed out: the account row's way to the sign-in screen. */
  onSignIn?: () => void;
  /** The side bar's footer row after the sync indicator, before the language and theme controls. */
  sidebarTools?: ReactNode;
}

export function MainWindow({ host, workspaceId = '', noteWindow = null, writable = true, signedIn = false, account, onSignIn, sidebarTools }: MainWindowProps) {
  const { t } = useLanguage();
  const [view, setViewState] = useState<View>({ kind: 'all' });
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<string | null>(noteWindow);
  const [notice, setNotice] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const [storageOpen, setStorageOpen] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const quota = useQuota(signedIn && !noteWindow ? host : null);
  const bannerToast = useCallback((toast: { text: string }) => setNotice(toast.text), []);

  const fail = useCallback((e: unknown) => {
    // A refusal the backend names gets its own text; anything else says what happened.
    const code = errorCode(e, navigator.onLine);
    const msg = e instanceof Error ? e.message : String(e);
    setNotice(code === 'generic' ? t('lock.errGeneric', { msg: msg.slice(0, 140) }) : t(`err.${code}`, { hint: '' }));
  }, [t]);
  const ws = useWorkspace(host, view, query, fail);
  const vault = useVault(host);
  const [securityOpen, setSecurityOpen] = useState(false);
  const [pendingUnlock, setPendingUnlock] = useState<(() => Promise<void>) | null>(null);
  // Actions that need the vault open run at once when it is, after the unlock dialog when it is
  // locked, and otherwise lead to the security dialog, where a vault is set up.
  const withVault = useCallback(
    (action: () => Promise<void>) => {
      if (vault?.status === 'unlocked') void action();
      else if (vault?.status === 'locked') setPendingUnlock(() => action);
      else setSecurityOpen(true);
    },
    [vault?.status],
  );
  useEffect(() => {
    const open = () => setSecurityOpen(true);
    window.addEventListener('vn:security', open);
    return () => window.removeEventListener('vn:security', open);
  }, []);
  const [encrypting, setEncrypting] = useState<Notebook | null>(null);
  const sealNotebook = useCallback(
    (notebook: Notebook, on: boolean) => withVault(() => setNotebookSealed(host, notebook, on, t).then(setNotice)),
    [host, t, withVault],
  );
  const calendar = useCalendarStatus(signedIn && !noteWindow ? host : null, workspaceId);
  const openNote = useCallback((id: string) => {
    setViewState({ kind: 'all' });
    setQuery('');
    setSelected(id);
  }, []);
  const openCalendar = useCallback(() => {
    setViewState({ kind: 'calendar' });
    setSelected(null);
  }, []);
  useReminderToasts(noteWindow ? null : host, setNotice, openCalendar, openNote);
  const storageFull = useCallback(() => {
    setNotice(t('quota.writeBlocked'));
    setStorageOpen(true);
  }, [t]);
  const calendarFailures = useMemo(() => ({ onStorageFull: storageFull, onError: setNotice }), [storageFull]);
  const calendarProps = { host, readOnly: calendar.readOnly, onOpenNote: openNote, onNotice: setNotice };

  // Leaving a workspace with a calendar for one without: back to all notes.
  useEffect(() => {
    if (view.kind === 'calendar' && !calendar.available) setViewState({ kind: 'all' });
  }, [view.kind, calendar.available]);

  // Signing out asks first when changes would be lost; the window then follows the sign-in flow.
  const signOut = useCallback(
    async (discardUnsynced: boolean) => {
      if (!account) return;
      try {
        await settleEditing(host);
        const outcome = await account.signOut(discardUnsynced);
        if (outcome === 'done') return;
        setConfirmation({
          message: t('acct.unsynced', { n: outcome.confirm }),
          confirm: t('acct.signOutAnyway'),
          danger: true,
          onConfirm: () => void signOut(true),
        });
      } catch (e) {
        fail(e);
      }
    },
    [account, host, t, fail],
  );

  const setView = useCallback((next: View) => {
    setViewState(next);
    setSelected(null);
  }, []);

  const newNote = useCallback(async () => {
    if (!writable) return;
    const place = placeNewNote(view);
    try {
      const note = await host.call('repo.createNote', place.fields);
      setViewState(place.view);
      setQuery('');
      setSelected(note.id);
    } catch (e) {
      const locked = lockedWriteText(e, t);
      // A new note in the user's own encrypted notebook waits for the vault, then is made.
      if (locked && (e as { details?: { reason?: string } }).details?.reason !== 'foreign') withVault(() => newNote());
      else if (locked) setNotice(locked);
      else fail(e);
    }
  }, [host, view, writable, fail, t, withVault]);

  const act = useCallback(
    (run: () => Promise<unknown>, message?: string) =>
      run().then(() => message && setNotice(message), fail),
    [fail],
  );

  const onShortcut = useCallback(
    (action: ShortcutAction, inField: boolean) => {
      const ids = ws.notes.map((n) => n.id);
      const note = ws.notes.find((n) => n.id === selected);
      const canChange = writable && note && !note.trashed_at;
      switch (action) {
        case 'newNote':
          void newNote();
          return true;
        case 'focusSearch':
          search.current?.focus();
          search.current?.select();
          return true;
        case 'cycleTheme':
          setThemeSetting(nextThemeSetting());
          return true;
        case 'next':
        case 'previous': {
          if (ids.length === 0) return true;
          const at = selected ? ids.indexOf(selected) : -1;
          const step = action === 'next' ? 1 : -1;
          setSelected(ids[Math.min(ids.length - 1, Math.max(0, at < 0 ? 0 : at + step))]);
          return true;
        }
        case 'pin':
          if (canChange) void act(() => host.call('repo.togglePin', note.id));
          return true;
        case 'archive':
          if (canChange) void act(() => host.call('repo.archiveNote', note.id, !note.archived));
          return true;
        case 'trash':
          if (canChange) {
            setSelected(null);
            void act(() => host.call('repo.trashNote', note.id, undefined));
          }
          return true;
        case 'escape':
          if (document.activeElement === search.current && query) {
            setQuery('');
            return true;
          }
          if (inField || notice === null) return false;
          setNotice(null);
          return true;
      }
    },
    [ws.notes, selected, writable, newNote, act, host, query, notice],
  );

  useEffect(() => {
    if (noteWindow) return;
    const onKey = (e: KeyboardEvent) => {
      const inField = isTextField(e.target);
      const action = shortcutFor(e, inField);
      if (action && onShortcut(action, inField)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onShortcut, noteWindow]);

  // A card's double-click opens a note window from the main window only; the note menu offers
  // it everywhere (a note window names it "Open in new tab").
  const showAlone = useCallback((id: string) => void host.OpenNoteWindow(id, workspaceId).catch(fail), [host, workspaceId, fail]);
  const openWindow = useCallback(
    (id: string) => {
      if (!noteWindow) showAlone(id);
    },
    [noteWindow, showAlone],
  );

  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => setNotice(null), 4000);
    return () => clearTimeout(timer);
  }, [notice]);

  // The key hint sits where the language puts the placeholder.
  const [before, after = ''] = t('empty.select').split('{key}');
  const seal = useNoteSealParts({ host, noteId: selected, snapshot: vault, writable, withVault, onNotice: setNotice });
  const notePane = (
    <NotePane
      sealChip={seal.chip}
      lockPanel={seal.panel}
      noteId={selected}
      host={host}
      readOnly={!writable}
      onOpenNote={setSelected}
      onClose={() => setSelected(null)}
      onError={setNotice}
      onNotice={setNotice}
      signedIn={signedIn}
      onOpenWindow={showAlone}
      openLabel={noteWindow ? 'menu.openTab' : 'menu.openWindow'}
      aboveEditor={
        calendar.available
          ? (title) => <DayAgenda {...calendarProps} title={title} onOpenCalendar={openCalendar} failures={calendarFailures} />
          : undefined
      }
    />
  );
  const vaultDialogs = (
    <>
      {securityOpen && <SecurityDialog host={host} snapshot={vault} onClose={() => setSecurityOpen(false)} onNotice={setNotice} />}
      {pendingUnlock && vault?.status === 'locked' && (
        <UnlockDialog
          host={host}
          snapshot={vault}
          onClose={() => setPendingUnlock(null)}
          onUnlocked={() => {
            const action = pendingUnlock;
            setPendingUnlock(null);
            void action();
          }}
        />
      )}
      {encrypting && (
        <EncryptNotebookDialog
          notebook={encrypting}
          onClose={() => setEncrypting(null)}
          onConfirm={() => {
            setEncrypting(null);
            sealNotebook(encrypting, true);
          }}
        />
      )}
    </>
  );
  if (noteWindow)
    return (
      <main className="note-window">
        {notePane}
        {vaultDialogs}
      </main>
    );

  return (
    <div className="main-window">
      <Sidebar
        view={view}
        counts={ws.counts}
        notebooks={ws.notebooks}
        tags={ws.tags}
        writable={writable}
        calendar={calendar.available}
        onView={setView}
        onNewNote={() => void newNote()}
        onNewNotebook={(name) =>
          void act(() => host.call('repo.createNotebook', name, { color: nextNotebookColour(ws.notebooks.length) }))
        }
        onRenameNotebook={(nb, name) => void act(() => host.call('repo.renameNotebook', nb.id, name), t('ux.renamed'))}
        onTrashNotebook={(nb) => {
          if (sameView(view, { kind: 'notebook', id: nb.id })) setView({ kind: 'all' });
          void act(() => host.call('repo.trashNotebook', nb.id, undefined), t('nb.trashed'));
        }}
        onDeleteTag={(tag: Tag) =>
          setConfirmation({
            message: t('tag.deleteConfirm', { name: tag.name }),
            confirm: t('tag.delete'),
            danger: true,
            onConfirm: () => {
              if (sameView(view, { kind: 'tag', id: tag.id })) setView({ kind: 'all' });
              void act(() => host.call('repo.deleteTag', tag.id), t('tag.deleted'));
            },
          })
        }
        account={account && { email: account.email, onSignOut: () => void signOut(false) }}
        onSignIn={onSignIn}
        onEncryptNotebook={(nb) => setEncrypting(nb)}
        onDecryptNotebook={(nb) =>
          setConfirmation({
            message: `${t('lock.decryptNbTitle')} ${t('lock.decryptNbBody')}`,
            confirm: t('lock.decryptNb'),
            danger: true,
            onConfirm: () => sealNotebook(nb, false),
          })
        }
        tools={
          <>
            <SyncIndicator onToast={(toast) => setNotice(toast.text)} />
            <button type="button" className="sidebar-tool" data-testid="open-security" title={t('lock.title')} aria-label={t('lock.title')} onClick={() => setSecurityOpen(true)}>
              <Icon name="lock" />
            </button>
            <button type="button" className="sidebar-tool" data-testid="open-storage" title={t('quota.title')} aria-label={t('quota.title')} onClick={() => setStorageOpen(true)}>
              🗄
            </button>
            {sidebarTools}
          </>
        }
      />
      {view.kind === 'calendar' && calendar.available ? (
        <Suspense fallback={<section className="calendar-screen" aria-busy="true" />}>
          <CalendarScreen {...calendarProps} {...calendarFailures} />
        </Suspense>
      ) : view.kind === 'tasks' ? (
        <TasksBoard
          host={host}
          writable={writable}
          onOpenNote={(id) => {
            setViewState({ kind: 'all' });
            setQuery('');
            setSelected(id);
          }}
          onNotice={setNotice}
          onError={fail}
        />
      ) : (
        <>
          <div className="list-column">
            {signedIn && <QuotaBanner state={quota} host={host} t={t} onManage={() => setStorageOpen(true)} onToast={bannerToast} />}
            <NoteList
              ref={search}
              view={view}
              query={query}
              notes={ws.notes}
              listed={ws.listed}
              counts={ws.counts}
              notebooks={ws.notebooks}
              trashedNotebooks={ws.trashedNotebooks}
              tags={ws.tags}
              selected={selected}
              writable={writable}
              signedIn={signedIn}
              onQuery={setQuery}
              onSelect={setSelected}
              onOpenWindow={openWindow}
              onView={setView}
              onNewNote={() => void newNote()}
              onEmptyTrash={() => {
                if (window.confirm(t('list.emptyTrashConfirm'))) void act(() => host.call('repo.emptyTrash'), t('list.emptiedTrash'));
              }}
              onRestoreNotebook={(nb: Notebook) => void act(() => host.call('repo.restoreNotebook', nb.id), t('nb.restored'))}
              onDeleteNotebook={(nb: Notebook) => {
                if (window.confirm(t('nb.deleteForeverConfirm', { name: nb.name })))
                  void act(() => host.call('repo.deleteNotebookForever', nb.id), t('menu.deleted'));
              }}
            />
          </div>
          <section className="pane-column">
            {selected ? (
              notePane
            ) : (
              <div className="empty-pane">
                <WordMark />
                <p>
                  {before}
                  <kbd>Alt+N</kbd>
                  {after}
                </p>
              </div>
            )}
          </section>
        </>
      )}
      {storageOpen && (
        <StorageDialog host={host} state={quota} signedIn={signedIn} t={t} onClose={() => setStorageOpen(false)} onNotice={setNotice} />
      )}
      {confirmation && (
        <ConfirmDialog
          {...confirmation}
          onConfirm={() => {
            setConfirmation(null);
            confirmation.onConfirm();
          }}
          onCancel={() => setConfirmation(null)}
        />
      )}
      {vaultDialogs}
      {notice && (
        <div role="status" className="toast" onClick={() => setNotice(null)}>
          {notice}
        </div>
      )}
    </div>
  );
}
