// Arithmetic on wall-clock text ("2025-03-28", "2025-03-28T09:30"). The core hands the page
// times already in the device's zone and reads them back as such, so the page only ever adds
// days and hours to text; Date is used in UTC, where no zone rule can move a time.

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const MINUTE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/;

function parse(text: string): Date | null {
  const iso = DATE.test(text) ? `${text}T00:00:00Z` : /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(text) ? `${text}Z` : '';
  const at = iso ? new Date(iso) : null;
  // Date rolls 2025-02-30 over into March; a day that doesn't exist is no date.
  return at && !Number.isNaN(at.getTime()) && at.toISOString().slice(0, 10) === text.slice(0, 10) ? at : null;
}

export function isDate(text: string): boolean {
  return DATE.test(text) && parse(text) !== null;
}

export function isMinute(text: string): boolean {
  return MINUTE.test(text) && parse(text) !== null;
}

export function addDays(date: string, days: number): string {
  const at = parse(date);
  if (!at) return date;
  at.setUTCDate(at.getUTCDate() + days);
  return at.toISOString().slice(0, 10);
}

/** "YYYY-MM-DDTHH:MM" plus minutes. */
export function addMinutes(minute: string, minutes: number): string {
  const at = parse(minute);
  if (!at) return minute;
  return new Date(at.getTime() + minutes * 60_000).toISOString().slice(0, 16);
}

/** The grid's Date (UTC-based, zone-free) as wall-clock text: a date, or a date and minute. */
export function gridText(at: Date, allDay: boolean): string {
  return at.toISOString().slice(0, allDay ? 10 : 19);
}

/** The start of the next full hour after the wall-clock time "YYYY-MM-DDTHH:MM[:SS]". */
export function nextFullHour(now: string): string {
  return addMinutes(`${now.slice(0, 13)}:00`, 60);
}
