// "Import / export": calendar files in (events already here by UID are skipped, so a second
// import adds nothing) and every event out as one .ics download.
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { downloadFile } from '../attachments/files';
import type { IcsImportResult } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { useLanguage } from '../i18n/useI18n';
import { reportFailure, type CalendarFailures } from './failures';

export interface IcsDialogProps {
  host: Pick<HostAdapter, 'call'>;
  readOnly: boolean;
  onClose: () => void;
  onNotice: (text: string) => void;
  failures: CalendarFailures;
}

/** The toast an import ends with. */
export function importOutcome(result: IcsImportResult, t: Translate): string {
  if (result.error) return t('cal.imp.partial', { n: result.added });
  if (result.added === 0 && result.dup === 0) return t('cal.imp.none');
  return t('cal.imp.done', { n: result.added, dup: result.dup, skipped: result.skipped });
}

export function IcsDialog({ host, readOnly, onClose, onNotice, failures }: IcsDialogProps) {
  const { t } = useLanguage();
  const [busy, setBusy] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const close = () => !busy && onClose();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busy) {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, onClose]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      reportFailure(e, failures);
    } finally {
      setBusy(false);
    }
  };

  const importFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    setWarning(null);
    void run(async () => {
      const result = await host.call('calendar.importIcs', await file.text());
      onNotice(importOutcome(result, t));
      setWarning(result.warnings[0] ?? null);
    });
  };

  const exportFile = () =>
    void run(async () => {
      const file = await host.call('calendar.exportIcs');
      if (file.count === 0) return onNotice(t('cal.exp.none'));
      downloadFile(document, new Blob([file.text], { type: 'text/calendar' }), file.name);
      onNotice(t('cal.exp.done', { n: file.count }));
    });

  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="vn-dialog cal-ie" role="dialog" aria-modal="true" aria-labelledby="cal-ie-title" aria-busy={busy}>
        <header>
          <h2 id="cal-ie-title">{t('cal.ie.title')}</h2>
          <button type="button" className="ghost" onClick={close} aria-label={t('quota.close')} disabled={busy}>
            ✕
          </button>
        </header>
        <section>
          <h3>{t('cal.imp.title')}</h3>
          <p className="muted">{t('cal.imp.body')}</p>
          <input ref={picker} type="file" accept=".ics,text/calendar" hidden onChange={importFile} data-testid="ics-file" />
          <button type="button" onClick={() => picker.current?.click()} disabled={busy || readOnly}>
            {t('cal.imp.choose')}
          </button>
          {warning && (
            <p className="cal-warning" role="status">
              {warning}
            </p>
          )}
        </section>
        <section>
          <h3>{t('cal.exp.title')}</h3>
          <p className="muted">{t('cal.exp.body')}</p>
          <button type="button" onClick={exportFile} disabled={busy}>
            {t('cal.exp.go')}
          </button>
        </section>
      </div>
    </div>
  );
}
