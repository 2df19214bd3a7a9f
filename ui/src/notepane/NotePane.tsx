// The selected note: its notebook, edit time and actions, banners, title, tags, the editor and
// the notes that link to it. Every edit goes to the engine through one ordered writer, so fast
// typing and a quick switch to another note lose nothing.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useRepoRevision } from '../app/useWorkspace';
import type { Notebook, NotePatch, NoteRow, NoteSummary, Tag } from '../host/contract.gen';
import { normaliseLink } from '../host/links';
import type { HostAdapter } from '../host/types';
import { useLanguage } from '../i18n/useI18n';
import { createAttachmentFiles } from '../attachments/files';
import { FileMenu } from '../attachments/FileMenu';
import { NoteEditor, type MediaInsert } from '../editor/NoteEditor';
import type { MediaHost } from '../editor/nodes/media';
import { HostError } from '../host/types';
import { formatBytes } from '../quota/formatBytes';
import type { LinkableNote } from '../editor/NoteLinkPicker';
import { NoteHeader, type NoteAction } from './NoteHeader';
import { exportNoteFile } from './exportNote';
import { createNoteWriter } from './noteWriter';
import { TagEditor } from './TagEditor';
import { VersionHistory } from './VersionHistory';
import './notepane.css';

export const TITLE_CHARS = 500;

export interface NotePaneProps {
  noteId: string | null;
  host: Pick<HostAdapter, 'call' | 'EventsOn' | 'OpenInBrowser' | 'SaveFileCopy'>;
  readOnly?: boolean;
  /** Opens another note (a note link or a backlink was followed). */
  onOpenNote?: (id: string) => void;
  /** The note left the view (trashed or deleted forever). */
  onClose?: () => void;
  /** A write or an action failed; the message is ready to show. */
  onError?: (message: string) => void;
  /** Progress worth telling (a file moving to the cloud); the message is ready to show. */
  onNotice?: (message: string) => void;
  /** Signed in: files kept on this computer can move to the cloud. */
  signedIn?: boolean;
  /** Shows the note on its own (a note window, or a browser tab); the menu names it with `openLabel`. */
  onOpenWindow?: (id: string) => void;
  openLabel?: string;
  /** Filled by the encryption features: the seal chip in the header, and the panel shown instead of a locked note's content. */
  sealChip?: ReactNode;
  lockPanel?: ReactNode;
  /** What shows between the tags and the editor for a note of this title (the day's events of a daily note). */
  aboveEditor?: (title: string) => ReactNode;
}

interface Loaded {
  note: NoteRow;
  backlinks: NoteSummary[];
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function NotePane({
  noteId,
  host,
  readOnly = false,
  onOpenNote,
  onClose,
  onError,
  onNotice,
  signedIn = false,
  onOpenWindow,
  openLabel,
  sealChip,
  lockPanel,
  aboveEditor,
}: NotePaneProps) {
  const { t } = useLanguage();
  const revision = useRepoRevision(host);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [notebooks, setNotebooks] = useState<Notebook[]>([]);
  const [tags, setTags] = useState<Tag[]>([]);
  const [title, setTitle] = useState('');
  const callbacks = useRef({ onOpenNote, onClose, onError, onNotice });
  callbacks.current = { onOpenNote, onClose, onError, onNotice };
  const report = useCallback((error: unknown) => callbacks.current.onError?.(t('lock.errGeneric', { msg: messageOf(error).slice(0, 140) })), [t]);

  const writer = useMemo(
    () =>
      createNoteWriter(async (id, patch) => {
        await host.call('repo.updateNote', id, patch);
        // A version is kept now and then while the user edits; the engine decides how often.
        host.call('repo.snapshotNote', id, undefined).catch(() => undefined);
      }, report),
    [host, report],
  );
  const write = useCallback((id: string, patch: NotePatch) => void writer.write(id, patch), [writer]);

  // Pictures and voice notes: drawn from the bytes the core hands back, one address per file.
  const files = useMemo(() => createAttachmentFiles(host), [host]);
  useEffect(() => () => files.dispose(), [files]);
  const [menu, setMenu] = useState<{ ref: string; x: number; y: number } | null>(null);
  const [history, setHistory] = useState(false);
  const closeMenu = useCallback(() => setMenu(null), []);
  const mediaHost = useMemo<MediaHost>(() => ({ url: (ref) => files.url(ref), openMenu: (ref, x, y) => setMenu({ ref, x, y }) }), [files]);
  // What the user hears of a file the core would not take: a full storage in words, anything
  // else in the core's own.
  const refusal = useCallback(
    (error: unknown): string => {
      if (error instanceof HostError && (error.code === 'quota_media' || error.code === 'quota_db')) {
        const quota = (error.details.quota ?? {}) as { used?: number; limit?: number };
        return error.code === 'quota_media'
          ? t('quota.mediaBlocked', { used: formatBytes(quota.used), limit: formatBytes(quota.limit) })
          : t('quota.writeBlocked');
      }
      return error instanceof Error ? error.message : String(error);
    },
    [t],
  );
  const addFiles = useCallback(
    async (id: string, picked: File[]): Promise<MediaInsert[]> => {
      const added: MediaInsert[] = [];
      for (const file of picked) {
        try {
          const { ref, kind } = await files.add(id, file);
          added.push({ ref, kind, alt: file.name || 'image' });
        } catch (error) {
          // Only a full storage is the user's to hear about; anything else is a bad file.
          if (error instanceof HostError && (error.code === 'quota_media' || error.code === 'quota_db')) {
            callbacks.current.onError?.(refusal(error));
          } else {
            console.warn('attachment not added:', error instanceof Error ? error.message : error);
          }
        }
      }
      return added;
    },
    [files, refusal],
  );
  // A drawing or a recording made here: its dialog shows why it was not stored.
  const upload = useCallback(
    async (id: string, file: File, extra?: { durationMs?: number }): Promise<MediaInsert> => {
      try {
        const { ref, kind } = await files.add(id, file, extra);
        return { ref, kind, alt: file.name };
      } catch (error) {
        throw new Error(refusal(error));
      }
    },
    [files, refusal],
  );

  useEffect(() => {
    let live = true;
    Promise.all([host.call('repo.listNotebooks', undefined), host.call('repo.listTags')]).then(
      ([nbs, tgs]) => live && (setNotebooks(nbs), setTags(tgs)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [host, revision]);

  const [retry, setRetry] = useState(0);
  useEffect(() => {
    let live = true;
    if (!noteId) {
      setLoaded(null);
      return;
    }
    const writesBefore = writer.finished(noteId);
    Promise.all([host.call('repo.getNote', noteId), host.call('repo.backlinks', noteId)]).then(
      ([note, backlinks]) => {
        if (!live) return;
        // A row read while this pane's own writes were landing may be older than what is on
        // screen: showing it would undo keystrokes. Read again once the writes are done.
        if (writer.busy(noteId) || writer.finished(noteId) !== writesBefore) {
          void writer.settle().then(() => live && setRetry((r) => r + 1));
          return;
        }
        setLoaded(note && !note.deleted ? { note, backlinks } : null);
      },
      (e) => live && report(e),
    );
    return () => {
      live = false;
    };
  }, [host, noteId, revision, retry, report, writer]);

  // The title field follows the stored title only when it is not being typed into.
  const shownId = loaded?.note.id;
  useEffect(() => {
    if (loaded && !writer.busy(loaded.note.id)) setTitle(loaded.note.title);
  }, [loaded, writer]);

  // Leaving a note, or the page going out of sight, keeps a version of it once everything
  // typed has been stored.
  useEffect(() => {
    if (!shownId) return;
    const keepVersion = () => {
      window.dispatchEvent(new Event('vn:flush'));
      void writer.settle().then(() => host.call('repo.snapshotNote', shownId, { force: true }).catch(() => undefined));
    };
    const onVisibility = () => document.visibilityState === 'hidden' && keepVersion();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', keepVersion);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', keepVersion);
      keepVersion();
    };
  }, [shownId, writer, host]);

  const searchNotes = useCallback(
    async (query: string): Promise<LinkableNote[]> => {
      const found = await host.call('repo.listNotes', { view: 'all', query });
      return found.filter((n) => n.id !== shownId && !n.locked).slice(0, 20).map((n) => ({ id: n.id, title: n.title }));
    },
    [host, shownId],
  );

  if (!noteId || !loaded || loaded.note.id !== noteId) {
    return <article className="note-pane is-busy" data-testid="note-pane" aria-busy={noteId !== null} />;
  }
  const { note, backlinks } = loaded;
  const trashed = note.trashed_at !== null;
  const writable = !readOnly && !trashed;
  const sourceUrl = note.source_url ? normaliseLink(note.source_url) : null;

  const act = async (action: NoteAction) => {
    try {
      switch (action) {
        case 'pin':
          await host.call('repo.togglePin', note.id);
          break;
        case 'archive':
          await host.call('repo.archiveNote', note.id, !note.archived);
          break;
        case 'trash':
          await writer.settle();
          await host.call('repo.trashNote', note.id, undefined);
          callbacks.current.onClose?.();
          break;
        case 'restore':
          await host.call('repo.restoreNote', note.id);
          break;
        case 'deleteForever':
          if (!window.confirm(t('menu.confirmDelete', { title: note.title || t('note.untitled') }))) return;
          await writer.settle();
          await host.call('repo.deleteNoteForever', note.id);
          callbacks.current.onClose?.();
          break;
        case 'history':
          setHistory(true);
          break;
        case 'openWindow':
          onOpenWindow?.(note.id);
          break;
        case 'exportMd':
        case 'exportHtml': {
          // The file holds what was typed up to now.
          window.dispatchEvent(new Event('vn:flush'));
          await writer.settle();
          const file = await exportNoteFile(host, note.id, action === 'exportMd' ? 'md' : 'html');
          const told = t('menu.exported', { name: file.name });
          callbacks.current.onNotice?.(file.missing > 0 ? `${told}. ${t('menu.exportMissing', { n: file.missing })}` : told);
          break;
        }
      }
    } catch (e) {
      report(e);
    }
  };

  const addTag = async (name: string) => {
    try {
      const tag = await host.call('repo.ensureTag', name);
      if (tag && !note.tag_ids.includes(tag.id)) write(note.id, { tag_ids: [...note.tag_ids, tag.id] });
    } catch (e) {
      report(e);
    }
  };

  const rejected = note._rejected;
  return (
    <article className="note-pane" data-testid="note-pane">
      <NoteHeader
        note={note}
        notebooks={notebooks}
        writable={!readOnly}
        openLabel={onOpenWindow ? openLabel : undefined}
        withExport
        sealChip={sealChip}
        t={t}
        onNotebook={(id) => write(note.id, { notebook_id: id })}
        onAction={(a) => void act(a)}
      />
      {history && (
        <VersionHistory
          host={host}
          noteId={note.id}
          writable={writable}
          mediaHost={mediaHost}
          onClose={() => setHistory(false)}
          onRestored={(text) => callbacks.current.onNotice?.(text)}
        />
      )}
      {readOnly && <div className="note-pane-banner">{t('note.readOnly')}</div>}
      {rejected && (
        <div className="note-pane-banner is-warning" role="status">
          {rejected.startsWith('quota_') ? t('quota.rejectedNote') : t('note.rejected', { code: rejected })}
        </div>
      )}
      {sourceUrl && (
        <div className="note-pane-banner">
          <a href={sourceUrl}>{sourceUrl}</a>
        </div>
      )}
      {lockPanel ?? (
        <>
          <input
            className="note-pane-title"
            data-testid="note-title"
            aria-label={t('note.title')}
            placeholder={t('note.title')}
            value={title}
            maxLength={TITLE_CHARS}
            readOnly={!writable}
            autoFocus={writable && note.title === ''}
            onChange={(e) => {
              setTitle(e.target.value);
              write(note.id, { title: e.target.value.slice(0, TITLE_CHARS) });
            }}
          />
          <TagEditor
            tagIds={note.tag_ids}
            tags={tags}
            writable={writable}
            t={t}
            onAdd={(name) => void addTag(name)}
            onRemove={(id) => write(note.id, { tag_ids: note.tag_ids.filter((x) => x !== id) })}
          />
          {aboveEditor?.(title)}
          <NoteEditor
            key={note.id}
            body={note.body}
            editable={writable}
            t={t}
            onSave={(body) => write(note.id, { body })}
            isWriting={() => writer.busy(note.id)}
            onOpenNote={(id) => {
              host.call('repo.peekNote', id).then(
                (found) => (found ? callbacks.current.onOpenNote?.(id) : callbacks.current.onError?.(t('link.missingNote'))),
                report,
              );
            }}
            onOpenUrl={(url) => void host.OpenInBrowser(url).catch(report)}
            searchNotes={searchNotes}
            createNote={async (newTitle) => {
              const created = await host.call('repo.createNote', { title: newTitle.slice(0, TITLE_CHARS), notebook_id: note.notebook_id });
              return { id: created.id, title: created.title };
            }}
            mediaHost={mediaHost}
            onFiles={(picked) => addFiles(note.id, picked)}
            onUpload={(file, extra) => upload(note.id, file, extra)}
          />
          {menu && (
            <FileMenu
              at={menu}
              host={host}
              signedIn={signedIn}
              t={t}
              onClose={closeMenu}
              onNotice={(text) => callbacks.current.onNotice?.(text)}
              onError={(text) => callbacks.current.onError?.(text)}
            />
          )}
          {backlinks.length > 0 && (
            <section className="note-pane-backlinks" data-testid="backlinks">
              <h3>{t('bl.title', { n: backlinks.length })}</h3>
              <ul>
                {backlinks.map((b) => (
                  <li key={b.id}>
                    <button type="button" onClick={() => callbacks.current.onOpenNote?.(b.id)}>
                      {b.title || t('note.untitled')}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </>
      )}
    </article>
  );
}
