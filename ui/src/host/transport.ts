// The two ways the page reaches its host, both carrying the same JSON:
//   webkit: the desktop window's script message handler (calls) and script evaluation (events)
//   http:   `verdalis serve` in a browser tab: POST /__verdalis/call and an EventSource
// A call answers {"ok": true, "result": R} or {"ok": false, "error": {code, message, ...}}.
import { HostError } from './types';

export type TransportKind = 'webkit' | 'http';
export type EventSink = (name: string, payload: unknown) => void;

export interface Transport {
  readonly kind: TransportKind;
  call(op: string, args: unknown[]): Promise<unknown>;
  /** Every event from the host goes to the sink, in the order the host emitted them. */
  listen(sink: EventSink): void;
  /** Settles once events can arrive (the event stream is open, or failed to open). */
  readonly ready: Promise<void>;
}

type Envelope = { ok: true; result?: unknown } | { ok: false; error?: { code?: string; message?: string } };

export function unwrap(text: string): unknown {
  let envelope: Envelope;
  try {
    envelope = JSON.parse(text) as Envelope;
  } catch {
    throw new HostError('the host sent an unreadable answer', 'transport');
  }
  if (envelope.ok) return envelope.result ?? undefined;
  const { code = 'host', message = 'host error', ...details } = envelope.error ?? {};
  throw new HostError(message, code, details);
}

function parseEvent(text: string): { name: string; payload: unknown } | null {
  try {
    const event = JSON.parse(text) as { name?: unknown; payload?: unknown };
    return typeof event.name === 'string' ? { name: event.name, payload: event.payload } : null;
  } catch {
    return null;
  }
}

interface WebKitWindow {
  webkit?: { messageHandlers?: { verdalis?: { postMessage(message: string): Promise<unknown> } } };
  __verdalisReceive?: (message: string) => void;
}

export function createWebKitTransport(win: Window): Transport {
  const w = win as Window & WebKitWindow;
  const handler = w.webkit?.messageHandlers?.verdalis;
  if (!handler) throw new Error('no script message handler');
  return {
    kind: 'webkit',
    call: async (op, args) => unwrap(String(await handler.postMessage(JSON.stringify({ op, args })))),
    listen: (sink) => {
      w.__verdalisReceive = (message) => {
        const event = parseEvent(message);
        if (event) sink(event.name, event.payload);
      };
    },
    ready: Promise.resolve(),
  };
}

export const CALL_PATH = '/__verdalis/call';
export const EVENTS_PATH = '/__verdalis/events';

export function createHttpTransport(win: Window): Transport {
  const events = new (win as Window & typeof globalThis).EventSource(EVENTS_PATH);
  const sinks: EventSink[] = [];
  events.onmessage = (e: MessageEvent<string>) => {
    const event = parseEvent(e.data);
    if (event) sinks.forEach((sink) => sink(event.name, event.payload));
  };
  const ready = new Promise<void>((resolve) => {
    events.addEventListener('open', () => resolve(), { once: true });
    events.addEventListener('error', () => resolve(), { once: true });
  });
  return {
    kind: 'http',
    call: async (op, args) => {
      const response = await win.fetch(CALL_PATH, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify({ op, args }),
      });
      if (!response.ok) throw new HostError(`the host refused the call (${response.status})`, 'transport');
      return unwrap(await response.text());
    },
    listen: (sink) => {
      sinks.push(sink);
    },
    ready,
  };
}

export function createTransport(kind: unknown, win: Window): Transport {
  if (kind === 'webkit') return createWebKitTransport(win);
  if (kind === 'http') return createHttpTransport(win);
  throw new Error(`unknown transport ${String(kind)}`);
}
