// The storage panel (plan, one row per slot, rows waiting) with the "Save new files to" choice
// and its folder, in a dialog until the settings page takes it in.
import { useEffect, useState, type FormEvent } from 'react';
import type { QuotaSlot, QuotaState } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { formatBytes } from './formatBytes';
import '../app/dialog.css';
import './quota.css';

const APP_NAME = 'Verdalis';

type Host = Pick<HostAdapter, 'call' | 'EventsOn' | 'FilesDir' | 'SetFilesDir' | 'PickFilesDir'>;

export interface StorageDialogProps {
  host: Host;
  state: QuotaState | null;
  /** Signed in: usage exists. */
  signedIn: boolean;
  t: Translate;
  onClose: () => void;
  onNotice: (text: string) => void;
}

function level(slot: QuotaSlot): 'ok' | 'warn' | 'full' {
  if (slot.limit <= 0) return 'ok';
  const share = slot.used / slot.limit;
  return share >= 1 ? 'full' : share >= 0.8 ? 'warn' : 'ok';
}

function SlotRow({ slot, name, hint, t }: { slot: QuotaSlot; name: string; hint: string; t: Translate }) {
  const pct = slot.limit > 0 ? Math.round(100 * Math.min(1, slot.used / slot.limit)) : 0;
  const shown = slot.used > 0 ? Math.max(2, pct) : 0;
  const what = name.toLowerCase();
  const state = level(slot);
  return (
    <div className={`storage-slot is-${state}`} data-testid="storage-slot">
      <div className="storage-slot-head">
        <strong>{name}</strong>
        <span>{t('quota.of', { used: formatBytes(slot.used), limit: formatBytes(slot.limit) })}</span>
      </div>
      <div className="storage-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100} aria-label={name}>
        <span style={{ width: `${shown}%` }} />
      </div>
      <div className="storage-slot-foot">
        <span className="muted">{hint}</span>
        <span>{pct}%</span>
      </div>
      {state !== 'ok' && <p className="storage-level">{state === 'full' ? t('quota.full', { what }) : t('quota.warn', { pct, what })}</p>}
    </div>
  );
}

function FileTargetRow({ host, t }: { host: Host; t: Translate }) {
  const [target, setTarget] = useState<'local' | 'cloud'>('cloud');
  const [folder, setFolder] = useState('');
  const [typing, setTyping] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    host.call('attachments.fileTarget').then((v) => live && setTarget(v), () => undefined);
    host.FilesDir().then((d) => live && setFolder(d), () => undefined);
    // Other windows change it too.
    const off = host.EventsOn('attachments:fileTarget', (v) => live && setTarget(v));
    return () => {
      live = false;
      off();
    };
  }, [host]);
  const choose = (value: 'local' | 'cloud') => {
    setTarget(value);
    void host.call('attachments.setFileTarget', value).catch(() => undefined);
  };
  const pick = async () => {
    try {
      setFolder(await host.PickFilesDir());
    } catch {
      // No folder dialog here (a browser tab): the path is typed instead.
      setTyping(folder);
    }
  };
  const useTyped = async (event: FormEvent) => {
    event.preventDefault();
    if (typing === null) return;
    try {
      await host.SetFilesDir(typing);
      setFolder(await host.FilesDir());
      setTyping(null);
    } catch (error) {
      window.alert(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <fieldset className="storage-target" data-testid="file-target">
      <legend>{t('set.files')}</legend>
      <label>
        <input type="radio" name="file-target" checked={target === 'cloud'} onChange={() => choose('cloud')} />
        {t('set.filesCloud', { app: APP_NAME })}
      </label>
      <label>
        <input type="radio" name="file-target" checked={target === 'local'} onChange={() => choose('local')} />
        {t('set.filesLocal')}
      </label>
      <p className="muted">{t('set.filesHint')}</p>
      {target === 'local' && (
        <div className="storage-folder">
          <span>
            {t('set.filesFolder')}: <code dir="ltr">{folder}</code>
          </span>
          <button type="button" onClick={() => void pick()}>
            {t('set.filesChoose')}
          </button>
          <button
            type="button"
            onClick={() =>
              void host
                .SetFilesDir('')
                .then(() => host.FilesDir())
                .then(setFolder, () => undefined)
            }
          >
            {t('set.filesDefault')}
          </button>
          {typing !== null && (
            <form onSubmit={(e) => void useTyped(e)}>
              <input dir="ltr" aria-label={t('set.filesPath')} placeholder={t('set.filesPath')} value={typing} onChange={(e) => setTyping(e.target.value)} />
              <button type="submit">{t('set.filesUse')}</button>
            </form>
          )}
        </div>
      )}
    </fieldset>
  );
}

export function StorageDialog({ host, state, signedIn, t, onClose, onNotice }: StorageDialogProps) {
  const [fetched, setFetched] = useState<QuotaState | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    host.call('quota.usage').then(
      (s) => live && setFetched(s),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [host, signedIn]);
  useEffect(() => {
    const close = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', close);
    return () => window.removeEventListener('keydown', close);
  }, [onClose]);

  const usage = (state?.usage ?? fetched?.usage) || null;
  const waiting = state?.waiting ?? 0;
  const retry = async () => {
    try {
      const answer = await host.call('quota.retry');
      onNotice(t(answer.full ? 'quota.stillFull' : 'quota.retrying'));
    } catch {
      onNotice(t('quota.stillFull'));
    }
  };
  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="vn-dialog storage-dialog" role="dialog" aria-modal="true" aria-label={t('quota.title')} data-testid="storage-dialog">
        <header>
          <h2>{t('quota.title')}</h2>
          <button type="button" className="vn-dialog-close" aria-label={t('quota.close')} title={t('quota.close')} onClick={onClose}>
            ×
          </button>
        </header>
        {signedIn &&
          (usage ? (
            <>
              <p className="storage-plan">{t('quota.plan', { plan: usage.label })}</p>
              <SlotRow slot={usage.note} name={t('quota.notes')} hint={t('quota.notesHint')} t={t} />
              <SlotRow slot={usage.media} name={t('quota.media')} hint={t('quota.mediaHint')} t={t} />
              {waiting > 0 && (
                <p className="storage-waiting">
                  {t('quota.waiting', { n: waiting })}{' '}
                  <button type="button" onClick={() => void retry()}>
                    {t('quota.retry')}
                  </button>
                </p>
              )}
              {(usage.note.pct >= 1 || usage.media.pct >= 1) && <p className="muted">{t('quota.freeUp')}</p>}
            </>
          ) : (
            <p className="muted">{failed ? t('quota.unavailable') : t('quota.loading')}</p>
          ))}
        <FileTargetRow host={host} t={t} />
      </div>
    </div>
  );
}
