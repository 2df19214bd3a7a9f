// The calendar screen: header (range title, previous / today / next, views, tasks toggle,
// import and export, new event), the grid and the event dialog. The grid runs in UTC on the
// core's wall-clock text, so no zone data of the web engine ever decides a time; entries,
// drags and the current time all come from the core.
import type { DateSelectArg, DatesSetArg, EventApi, EventClickArg, EventContentArg, EventDropArg, EventSourceFuncArg } from '@fullcalendar/core';
import arLocale from '@fullcalendar/core/locales/ar';
import esLocale from '@fullcalendar/core/locales/es';
import frLocale from '@fullcalendar/core/locales/fr';
import dayGridPlugin from '@fullcalendar/daygrid';
import interactionPlugin, { type EventResizeDoneArg } from '@fullcalendar/interaction';
import listPlugin from '@fullcalendar/list';
import FullCalendar from '@fullcalendar/react';
import timeGridPlugin from '@fullcalendar/timegrid';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CalendarEntry, CalendarEntryProps } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { isTextField } from '../app/keyboard';
import { pageSettings } from '../app/pageSettings';
import { useRepoRevision } from '../app/useWorkspace';
import { useLanguage } from '../i18n/useI18n';
import { CALENDAR_VIEWS, savedShowTasks, savedView, TASKS_KEY, VIEW_KEY, VIEW_LABELS, type CalendarView } from './calendarSettings';
import { EventDialog, type DialogTarget } from './EventDialog';
import { newEventForm } from './eventForm';
import { reportFailure, type CalendarFailures } from './failures';
import { IcsDialog } from './IcsDialog';
import { gridText, nextFullHour } from './wallClock';
import './calendar.css';

const LOCALES = [frLocale, esLocale, arLocale];
const COMPACT_WIDTH = 760;
const TIME_FORMAT = { hour: 'numeric', minute: '2-digit', meridiem: 'short' } as const;

type Host = Pick<HostAdapter, 'call' | 'EventsOn'>;

export interface CalendarScreenProps extends CalendarFailures {
  host: Host;
  readOnly: boolean;
  onOpenNote: (id: string) => void;
  onNotice: (text: string) => void;
}

/** The grid's place of an entry as the core reads it back: wall-clock text and the row. */
function spotOf(event: EventApi) {
  const start = event.start as Date;
  return { start: gridText(start, event.allDay), end: event.end ? gridText(event.end, event.allDay) : null, allDay: event.allDay };
}

function propsOf(event: EventApi): CalendarEntryProps {
  return event.extendedProps as CalendarEntryProps;
}

export function CalendarScreen({ host, readOnly, onOpenNote, onNotice, onStorageFull, onError }: CalendarScreenProps) {
  const { t, lang } = useLanguage();
  const grid = useRef<FullCalendar>(null);
  const compact = typeof window !== 'undefined' && window.innerWidth < COMPACT_WIDTH;
  const [view, setView] = useState<CalendarView>(() => savedView(pageSettings, compact));
  const [showTasks, setShowTasks] = useState(() => savedShowTasks(pageSettings));
  const [title, setTitle] = useState<string | null>(null);
  const [empty, setEmpty] = useState(false);
  const [dialog, setDialog] = useState<DialogTarget | null>(null);
  const [files, setFiles] = useState(false);
  const [now, setNow] = useState<string | null>(null);
  const revision = useRepoRevision(host);
  const failures = useMemo(() => ({ onStorageFull, onError }), [onStorageFull, onError]);

  // The core's clock and zone say what "now" is; asked again every minute.
  useEffect(() => {
    let live = true;
    const ask = () => host.call('calendar.now').then((text) => live && setNow(text), () => undefined);
    void ask();
    const timer = setInterval(ask, 60_000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [host]);

  useEffect(() => {
    grid.current?.getApi().refetchEvents();
  }, [revision, showTasks]);

  const loadEntries = useCallback(
    (info: EventSourceFuncArg, success: (entries: CalendarEntry[]) => void, failure: (e: Error) => void) => {
      host.call('calendar.items', gridText(info.start, false), gridText(info.end, false), showTasks).then(success, (e) => {
        failure(e instanceof Error ? e : new Error(String(e)));
        onError(String(e instanceof Error ? e.message : e).slice(0, 160));
      });
    },
    [host, showTasks, onError],
  );

  const chooseView = (next: CalendarView) => {
    setView(next);
    pageSettings.set(VIEW_KEY, next);
    grid.current?.getApi().changeView(next);
  };
  const toggleTasks = () => {
    const next = !showTasks;
    setShowTasks(next);
    pageSettings.set(TASKS_KEY, next ? '1' : '0');
  };

  const newEvent = () => {
    if (readOnly || !now) return;
    setDialog({ kind: 'new', form: newEventForm({ start: nextFullHour(now), allDay: false }) });
  };

  const onSelect = (info: DateSelectArg) => {
    info.view.calendar.unselect();
    if (readOnly) return;
    setDialog({ kind: 'new', form: newEventForm({ start: gridText(info.start, info.allDay), end: gridText(info.end, info.allDay), allDay: info.allDay }) });
  };

  const onClick = (info: EventClickArg) => {
    const props = propsOf(info.event);
    if (props.kind === 'task') onOpenNote(props.noteId);
    else setDialog({ kind: 'edit', id: props.eventId, occurrence: props.key });
  };

  // A drag or resize writes through the core; when that fails the entry goes back.
  const onMoved = (info: EventDropArg | EventResizeDoneArg) => {
    const props = propsOf(info.event);
    let write: Promise<unknown>;
    if (props.kind === 'event') {
      write = host.call('calendar.rescheduleByDrag', props.eventId, spotOf(info.event), spotOf(info.oldEvent));
    } else if (!props.reminder && info.event.allDay && info.event.start) {
      write = host.call('repo.updateTask', props.noteId, props.i, { due: gridText(info.event.start, true) });
    } else {
      info.revert();
      return;
    }
    write.catch((e) => {
      info.revert();
      reportFailure(e, failures);
    });
  };

  const onKey = useCallback(
    (e: KeyboardEvent) => {
      if (dialog || files || e.altKey || e.ctrlKey || e.metaKey || isTextField(e.target)) return;
      const api = grid.current?.getApi();
      if (!api) return;
      if (e.key === 't') api.today();
      else if (e.key === 'ArrowLeft' && !e.shiftKey) api.prev();
      else if (e.key === 'ArrowRight' && !e.shiftKey) api.next();
      else return;
      e.preventDefault();
    },
    [dialog, files],
  );
  useEffect(() => {
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onKey]);

  const entryContent = (arg: EventContentArg) => {
    const props = propsOf(arg.event);
    const icon = props.kind === 'task' ? (props.reminder ? '⏰' : '☑') : props.hasNote ? '📝' : '';
    const showPlace = props.kind === 'event' && props.place && arg.view.type.startsWith('timeGrid');
    return (
      <div className="vn-ev-body">
        {arg.timeText && !arg.view.type.startsWith('list') && <span className="vn-ev-time">{arg.timeText}</span>}
        {icon && <span className="vn-ev-icon" aria-hidden="true">{icon}</span>}
        <span className="vn-ev-title" dir="auto">{arg.event.title || t('cal.untitled')}</span>
        {showPlace && <span className="vn-ev-place" dir="auto">{props.place}</span>}
      </div>
    );
  };

  const onDates = (info: DatesSetArg) => setTitle(info.view.title);

  return (
    <section className="calendar-screen" aria-label={t('cal.title')}>
      <header className="calendar-head">
        <h1 className="calendar-range">{title ?? t('cal.title')}</h1>
        <div className="calendar-nav">
          <button type="button" onClick={() => grid.current?.getApi().prev()} aria-label={t('cal.prev')} title={`${t('cal.prev')} (←)`}>
            <span aria-hidden="true" className="flip-rtl">‹</span>
          </button>
          <button type="button" onClick={() => grid.current?.getApi().today()} title={`${t('cal.today')} (T)`}>
            {t('cal.today')}
          </button>
          <button type="button" onClick={() => grid.current?.getApi().next()} aria-label={t('cal.next')} title={`${t('cal.next')} (→)`}>
            <span aria-hidden="true" className="flip-rtl">›</span>
          </button>
        </div>
        <div className="calendar-views" role="tablist">
          {CALENDAR_VIEWS.map((v) => (
            <button key={v} type="button" role="tab" aria-selected={view === v} onClick={() => chooseView(v)}>
              {t(VIEW_LABELS[v])}
            </button>
          ))}
        </div>
        <label className="calendar-tasks" title={t('cal.showTasksHint')}>
          <input type="checkbox" checked={showTasks} onChange={toggleTasks} />
          {t('cal.showTasks')}
        </label>
        <button type="button" onClick={() => setFiles(true)}>
          {t('cal.importExport')}
        </button>
        {!readOnly && (
          <button type="button" className="primary" onClick={newEvent} disabled={!now}>
            {t('cal.new')}
          </button>
        )}
      </header>
      <div className="calendar-grid">
        {now && (
          <FullCalendar
            ref={grid}
            plugins={[dayGridPlugin, timeGridPlugin, listPlugin, interactionPlugin]}
            views={{ agenda: { type: 'list', duration: { days: 30 } } }}
            initialView={view}
            timeZone="UTC"
            now={now}
            locales={LOCALES}
            locale={lang}
            headerToolbar={false}
            height="100%"
            editable={!readOnly}
            selectable={!readOnly}
            selectMirror
            dayMaxEvents={compact ? 2 : 4}
            moreLinkContent={(arg) => t('cal.more', { n: arg.num })}
            nowIndicator
            navLinks={false}
            eventTimeFormat={TIME_FORMAT}
            slotLabelFormat={TIME_FORMAT}
            scrollTime="07:00:00"
            slotDuration="00:30:00"
            eventMinHeight={20}
            fixedWeekCount={false}
            longPressDelay={350}
            events={loadEntries}
            eventsSet={(entries) => setEmpty(entries.length === 0)}
            datesSet={onDates}
            select={onSelect}
            eventClick={onClick}
            eventDrop={onMoved}
            eventResize={onMoved}
            eventContent={entryContent}
            noEventsContent={() => t('cal.empty')}
          />
        )}
        {empty && title !== null && view !== 'agenda' && (
          <p className="calendar-empty" role="status">
            {t('cal.empty')}
          </p>
        )}
      </div>
      {dialog && (
        <EventDialog
          host={host}
          target={dialog}
          readOnly={readOnly}
          onClose={() => setDialog(null)}
          onDone={(text) => {
            setDialog(null);
            onNotice(text);
          }}
          onOpenNote={(id) => {
            setDialog(null);
            onOpenNote(id);
          }}
          failures={failures}
        />
      )}
      {files && <IcsDialog host={host} readOnly={readOnly} onClose={() => setFiles(false)} onNotice={onNotice} failures={failures} />}
    </section>
  );
}
