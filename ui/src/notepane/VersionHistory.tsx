// The version history of one note: the kept versions newest first, a read-only preview of the
// one picked, and restoring it (after asking) with the current text kept as a version first.
import { useCallback, useEffect, useState } from 'react';
import { ConfirmDialog } from '../app/ConfirmDialog';
import { Icon } from '../app/icons';
import type { VersionEntry, VersionInfo } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { relativeTime, shortDate, type Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import type { MediaHost } from '../editor/nodes/media';
import { NoteEditor } from '../editor/NoteEditor';
import { isSealedBody, versionsFailure } from './versions';
import '../app/dialog.css';

type Host = Pick<HostAdapter, 'call' | 'OpenInBrowser'>;

type ListState = { kind: 'loading' } | { kind: 'ready'; versions: VersionInfo[] } | { kind: 'failed'; text: string };
type Preview = { kind: 'loading' } | { kind: 'ready'; entry: VersionEntry } | { kind: 'failed'; text: string };

export interface VersionHistoryProps {
  host: Host;
  noteId: string;
  /** Restoring needs a note the user may change. */
  writable: boolean;
  mediaHost?: MediaHost;
  onClose: () => void;
  /** A message for the window once a version was restored. */
  onRestored: (message: string) => void;
}

const WHEN: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function VersionRow({ version, picked, t, onPick }: { version: VersionInfo; picked: boolean; t: Translate; onPick: () => void }) {
  return (
    <li>
      <button type="button" className="version-row" aria-pressed={picked} onClick={onPick}>
        <span className="version-when">
          {shortDate(version.created_at, WHEN)} · {relativeTime(version.created_at)}
          {version.author ? ` · ${version.author}` : ''}
        </span>
        <span className="version-title">{version.title || t('note.untitled')}</span>
        <span className="version-size">{t('ver.chars', { n: version.chars })}</span>
      </button>
    </li>
  );
}

// The picked version as the editor shows it, without any way to change it.
function PreviewBody({ entry, host, mediaHost, t }: { entry: VersionEntry; host: Host; mediaHost?: MediaHost; t: Translate }) {
  if (isSealedBody(entry.body)) return <p className="muted">{t('lock.verSealed')}</p>;
  return (
    <>
      <h3 className="version-preview-title">{entry.title || t('note.untitled')}</h3>
      <NoteEditor
        key={entry.id}
        body={entry.body}
        editable={false}
        t={t}
        onSave={() => undefined}
        isWriting={() => false}
        onOpenNote={() => undefined}
        onOpenUrl={(url) => void host.OpenInBrowser(url).catch(() => undefined)}
        searchNotes={async () => []}
        createNote={async () => null}
        mediaHost={mediaHost}
      />
    </>
  );
}

export function VersionHistory({ host, noteId, writable, mediaHost, onClose, onRestored }: VersionHistoryProps) {
  const { t } = useLanguage();
  const [list, setList] = useState<ListState>({ kind: 'loading' });
  const [picked, setPicked] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [asking, setAsking] = useState(false);
  const [restoreError, setRestoreError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    host.call('repo.listVersions', noteId).then(
      (versions) => live && setList({ kind: 'ready', versions }),
      (e) => {
        if (!live) return;
        const failure = versionsFailure(e);
        setList(failure === 'forbidden' ? { kind: 'ready', versions: [] } : { kind: 'failed', text: t(failure) });
      },
    );
    return () => {
      live = false;
    };
  }, [host, noteId, t]);

  useEffect(() => {
    if (!picked) return;
    let live = true;
    setPreview({ kind: 'loading' });
    host.call('repo.getVersion', picked, noteId).then(
      (entry) => live && setPreview(entry ? { kind: 'ready', entry } : { kind: 'failed', text: t('ver.gone') }),
      (e) => live && setPreview({ kind: 'failed', text: t('ver.openError', { msg: messageOf(e).slice(0, 140) }) }),
    );
    return () => {
      live = false;
    };
  }, [host, noteId, picked, t]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !asking) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, asking]);

  const restore = useCallback(
    async (entry: VersionEntry) => {
      setAsking(false);
      try {
        // What is on screen now becomes a version before it is replaced.
        window.dispatchEvent(new Event('vn:flush'));
        await new Promise((resolve) => setTimeout(resolve, 0));
        await host.call('repo.settle');
        await host.call('repo.snapshotNote', noteId, { force: true });
        await host.call('repo.updateNote', noteId, { title: entry.title, body: entry.body });
        onRestored(t('ver.restored'));
        onClose();
      } catch (e) {
        setRestoreError(t('lock.errGeneric', { msg: messageOf(e).slice(0, 140) }));
      }
    },
    [host, noteId, onClose, onRestored, t],
  );

  const shown = preview?.kind === 'ready' ? preview.entry : null;
  const canRestore = writable && shown !== null && !isSealedBody(shown.body);
  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="vn-dialog version-dialog" role="dialog" aria-modal="true" aria-labelledby="vn-versions-title" data-testid="version-history">
        <header>
          <h2 id="vn-versions-title">{t('ver.title')}</h2>
          <button type="button" className="icon-button" aria-label={t('quota.close')} title={t('quota.close')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="version-columns">
          <div className="version-list">
            {list.kind === 'loading' && <p className="muted">{t('ver.loading')}</p>}
            {list.kind === 'failed' && (
              <p className="version-error" role="alert">
                {list.text}
              </p>
            )}
            {list.kind === 'ready' && list.versions.length === 0 && <p className="muted">{t('ver.none')}</p>}
            {list.kind === 'ready' && list.versions.length > 0 && (
              <ul>
                {list.versions.map((v) => (
                  <VersionRow key={v.id} version={v} picked={v.id === picked} t={t} onPick={() => setPicked(v.id)} />
                ))}
              </ul>
            )}
            <p className="muted small">{t('ver.hint')}</p>
          </div>
          <div className="version-preview" data-testid="version-preview" aria-busy={preview?.kind === 'loading'}>
            {preview === null && <p className="muted">{t('ver.pick')}</p>}
            {preview?.kind === 'loading' && <p className="muted">{t('ver.loading')}</p>}
            {preview?.kind === 'failed' && (
              <p className="version-error" role="alert">
                {preview.text}
              </p>
            )}
            {shown && <PreviewBody entry={shown} host={host} mediaHost={mediaHost} t={t} />}
          </div>
        </div>
        {restoreError && (
          <p className="version-error" role="alert">
            {restoreError}
          </p>
        )}
        {canRestore && (
          <div className="vn-dialog-actions">
            <button type="button" className="primary" onClick={() => setAsking(true)}>
              {t('ver.restore')}
            </button>
          </div>
        )}
      </div>
      {asking && shown && (
        <ConfirmDialog
          message={t('ver.confirm', { when: shortDate(shown.created_at, WHEN) })}
          confirm={t('ver.restore')}
          onConfirm={() => void restore(shown)}
          onCancel={() => setAsking(false)}
        />
      )}
    </div>
  );
}
