// How a failed calendar write reaches the user: storage refusals go to the storage-full
// handling of the main window, anything else is a toast with the first 160 characters of why.
import { HostError } from '../host/types';

export function isQuotaFailure(e: unknown): boolean {
  if (e instanceof HostError && e.details && 'quota' in e.details) return true;
  const named = e as { code?: unknown; name?: unknown } | null;
  return [named?.code, named?.name].some((v) => typeof v === 'string' && v.toLowerCase().includes('quota'));
}

export function failureText(e: unknown): string {
  const message = e instanceof Error ? e.message : String(e);
  return message.slice(0, 160);
}

export interface CalendarFailures {
  /** A write refused for lack of storage. */
  onStorageFull: () => void;
  /** Any other failure, as the text of an error toast. */
  onError: (text: string) => void;
}

export function reportFailure(e: unknown, to: CalendarFailures): void {
  if (isQuotaFailure(e)) to.onStorageFull();
  else to.onError(failureText(e));
}
