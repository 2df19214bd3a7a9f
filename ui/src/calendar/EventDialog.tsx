// The event dialog: one record, new or opened from one of its occurrences. Saving lays the form
// over the stored record, so what the form doesn't show (the linked note, UID, exceptions) is
// carried; it stays open with the reason when a write fails.
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import type { EventRecord, LinkedNote, OpenedEvent } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { HostError } from '../host/types';
import { useLanguage } from '../i18n/useI18n';
import {
  EVENT_COLORS,
  FIELD_LIMITS,
  formFor,
  NEW_RECORD,
  recordFromForm,
  reminderChoices,
  reminderLabel,
  REPEAT_CHOICES,
  switchAllDay,
  type EventForm,
} from './eventForm';
import { reportFailure, type CalendarFailures } from './failures';
import { meetingLabels } from './meetingLabels';

export type DialogTarget = { kind: 'new'; form: EventForm } | { kind: 'edit'; id: string; occurrence: string | null };

type Host = Pick<HostAdapter, 'call'>;

export interface EventDialogProps {
  host: Host;
  target: DialogTarget;
  readOnly: boolean;
  onClose: () => void;
  /** A write went through: the toast to show. */
  onDone: (text: string) => void;
  onOpenNote: (id: string) => void;
  failures: CalendarFailures;
}

type Confirm = 'series' | 'one' | null;

/** A save the form's own check stopped: shown in the dialog, never as a toast. */
class FormRefused extends Error {
  constructor(readonly key: string) {
    super(key);
  }
}

/** A labelled field; the label names the control alone (a select's options stay out of its name). */
function Field({ label, children, wide = false }: { label: string; children: (id: string) => ReactNode; wide?: boolean }) {
  const id = useId();
  return (
    <div className={wide ? 'cal-field wide' : 'cal-field'}>
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

export function EventDialog({ host, target, readOnly, onClose, onDone, onOpenNote, failures }: EventDialogProps) {
  const { t, lang } = useLanguage();
  const [opened, setOpened] = useState<OpenedEvent | null>(null);
  const [form, setForm] = useState<EventForm | null>(target.kind === 'new' ? target.form : null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const first = useRef<HTMLInputElement>(null);
  const stored: EventRecord = opened?.data ?? NEW_RECORD;
  const shownPeople = useRef('');

  useEffect(() => {
    if (target.kind !== 'edit') return;
    let live = true;
    host.call('calendar.openEvent', target.id).then(
      (found) => {
        if (!live) return;
        if (!found) return onClose();
        setOpened(found);
        const shown = formFor(found.data, found.local, found.repeat);
        shownPeople.current = shown.people;
        setForm(shown);
      },
      (e) => live && reportFailure(e, failures),
    );
    return () => {
      live = false;
    };
  }, [host, target, onClose, failures]);

  // The title takes the focus once, when the form first shows.
  const ready = form !== null;
  useEffect(() => {
    if (ready) first.current?.focus();
  }, [ready]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (confirm) setConfirm(null);
      else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [confirm, onClose]);

  const change = (patch: Partial<EventForm>) => setForm((f) => (f ? { ...f, ...patch } : f));

  const run = async (write: () => Promise<unknown>, done: string) => {
    setBusy(true);
    setError(null);
    try {
      await write();
      onDone(done);
    } catch (e) {
      if (e instanceof FormRefused) setError(t(e.key));
      else if (e instanceof HostError && e.code === 'bad_start') setError(t('cal.err.invalid'));
      else reportFailure(e, failures);
    } finally {
      setBusy(false);
    }
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    if (!form || readOnly) return;
    void run(async () => {
      const rule = form.repeat === 'custom' ? null : await host.call('calendar.ruleForChoice', form.repeat);
      const checked = recordFromForm(form, stored, shownPeople.current, rule);
      if (!checked.ok) throw new FormRefused(checked.error);
      if (opened) await host.call('calendar.updateEvent', opened.id, checked.patch);
      else await host.call('calendar.createEvent', { ...checked.patch, start: checked.patch.start ?? '' });
    }, t('cal.saved'));
  };

  const remove = () => {
    if (!opened) return;
    if (confirm === 'one' && target.kind === 'edit' && target.occurrence) {
      const key = target.occurrence;
      void run(() => host.call('calendar.updateEvent', opened.id, { exdates: [...stored.exdates, key] }), t('cal.deleted'));
    } else {
      void run(() => host.call('calendar.deleteEvent', opened.id), t('cal.deleted'));
    }
  };

  const meetingNote = () => {
    if (!opened || !form) return;
    void run(async () => {
      const note: LinkedNote = await host.call('calendar.createMeetingNote', opened.id, { title: form.title.trim() || stored.title }, null, meetingLabels(t), lang);
      onOpenNote(note.id);
    }, t('cal.noteCreated'));
  };

  if (!form) return null;
  const repeating = stored.rrule !== null;
  const reminderValue = form.reminder ?? (stored.reminders.length > 0 ? String(stored.reminders[0]) : '');
  const dateType = form.allDay ? 'date' : 'datetime-local';

  return (
    <div className="vn-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <form className="vn-dialog cal-dialog" role="dialog" aria-modal="true" aria-labelledby="cal-dialog-title" onSubmit={save}>
        <header>
          <h2 id="cal-dialog-title">{opened ? form.title || t('cal.untitled') : t('cal.new')}</h2>
          <button type="button" className="ghost" onClick={onClose} aria-label={t('quota.close')}>
            ✕
          </button>
        </header>
        {confirm ? (
          <div className="cal-confirm" role="alertdialog" aria-labelledby="cal-confirm-title">
            <h3 id="cal-confirm-title">{t(confirm === 'one' ? 'cal.deleteOneTitle' : 'cal.deleteTitle')}</h3>
            <p>
              {confirm === 'one'
                ? t('cal.deleteOneBody')
                : repeating
                  ? t('cal.deleteSeriesBody')
                  : t('cal.deleteBody', { title: stored.title || t('cal.untitled') })}
            </p>
            <div className="cal-actions">
              <button type="button" onClick={() => setConfirm(null)}>
                {t('cal.cancel')}
              </button>
              <button type="button" className="danger" onClick={remove} disabled={busy} autoFocus>
                {confirm === 'one' ? t('cal.deleteOne') : repeating ? t('cal.deleteAll') : t('cal.delete')}
              </button>
            </div>
          </div>
        ) : (
          <fieldset className="cal-form" disabled={readOnly || busy}>
            <Field label={t('cal.f.title')} wide>
              {(id) => (
                <input id={id} ref={first} value={form.title} maxLength={FIELD_LIMITS.title} onChange={(e) => change({ title: e.target.value })} />
              )}
            </Field>
            <label className="cal-check">
              <input type="checkbox" checked={form.allDay} onChange={(e) => setForm(switchAllDay(form, e.target.checked))} />
              {t('cal.allDay')}
            </label>
            <Field label={t('cal.f.start')}>
              {(id) => (
                <input id={id} type={dateType} value={form.start} onChange={(e) => change({ start: e.target.value })} />
              )}
            </Field>
            <Field label={t('cal.f.end')}>
              {(id) => (
                <input id={id} type={dateType} value={form.end} onChange={(e) => change({ end: e.target.value })} />
              )}
            </Field>
            <Field label={t('cal.f.repeat')}>
              {(id) => (
                <select id={id} value={form.repeat} onChange={(e) => change({ repeat: e.target.value as EventForm['repeat'] })}>
                  {REPEAT_CHOICES.map((c) => (
                    <option key={c} value={c}>
                      {t(`cal.rep.${c}`)}
                    </option>
                  ))}
                  {opened?.repeat === 'custom' && <option value="custom">{t('cal.rep.custom')}</option>}
                </select>
              )}
            </Field>
            <Field label={t('cal.f.reminder')}>
              {(id) => (
                <select id={id} value={reminderValue} onChange={(e) => change({ reminder: e.target.value })}>
                  <option value="">{reminderLabel(null, t)}</option>
                  {reminderChoices(stored).map((m) => (
                    <option key={m} value={String(m)}>
                      {reminderLabel(m, t)}
                    </option>
                  ))}
                </select>
              )}
            </Field>
            <Field label={t('cal.where')} wide>
              {(id) => (
                <input id={id} value={form.location} maxLength={FIELD_LIMITS.location} onChange={(e) => change({ location: e.target.value })} />
              )}
            </Field>
            <Field label={t('cal.f.people')} wide>
              {(id) => (
                <textarea id={id} rows={2} value={form.people} placeholder={t('cal.f.peopleHint')} onChange={(e) => change({ people: e.target.value })} />
              )}
            </Field>
            <Field label={t('cal.f.description')} wide>
              {(id) => (
                <textarea id={id} rows={4} value={form.description} maxLength={FIELD_LIMITS.description} onChange={(e) => change({ description: e.target.value })} />
              )}
            </Field>
            <div className="cal-colors" role="radiogroup" aria-label={t('cal.f.color')}>
              {EVENT_COLORS.map((c) => (
                <button
                  key={c}
                  type="button"
                  role="radio"
                  aria-checked={form.color === c}
                  aria-label={t(`cal.c.${c}`)}
                  title={t(`cal.c.${c}`)}
                  className={`cal-swatch hue-${c}`}
                  onClick={() => change({ color: c })}
                />
              ))}
            </div>
          </fieldset>
        )}
        {error && (
          <p className="cal-error" role="alert">
            {error}
          </p>
        )}
        {!confirm && (
          <div className="cal-actions">
            {opened && opened.note && (
              <button type="button" className="link" onClick={() => onOpenNote(opened.note!.id)}>
                {t('cal.openNote')}: {opened.note.title || t('note.untitled')}
              </button>
            )}
            {opened && !opened.note && !readOnly && (
              <button type="button" onClick={meetingNote} disabled={busy}>
                {t('cal.meetingNote')}
              </button>
            )}
            <span className="cal-spacer" />
            {opened && !readOnly && repeating && target.kind === 'edit' && target.occurrence && (
              <button type="button" className="danger" onClick={() => setConfirm('one')}>
                {t('cal.deleteOne')}
              </button>
            )}
            {opened && !readOnly && (
              <button type="button" className="danger" onClick={() => setConfirm('series')}>
                {repeating ? t('cal.deleteAll') : t('cal.delete')}
              </button>
            )}
            {!readOnly && (
              <button type="submit" className="primary" disabled={busy}>
                {t('cal.save')}
              </button>
            )}
          </div>
        )}
      </form>
    </div>
  );
}
