// The adapter over a real host: every operation goes through the transport under its own name.
import { noteTabUrl, openTab } from './tabs';
import type { Transport } from './transport';
import { hostOperationNames, type EventName, type HostAdapter, type HostOperations } from './types';

type AnyListener = (payload: unknown) => void;

export function createDesktopAdapter(transport: Transport, win: Window): HostAdapter {
  const listeners = new Map<string, Set<AnyListener>>();
  transport.listen((name, payload) => {
    // A copy: a listener may unregister itself while the event is delivered.
    for (const listener of [...(listeners.get(name) ?? [])]) listener(payload);
  });

  const ops = Object.fromEntries(
    hostOperationNames.map((op) => [op, (...args: unknown[]) => transport.call(op, args)]),
  ) as unknown as HostOperations;

  if (transport.kind === 'http') {
    // In a browser tab the host only checks the request; the tab opens what was asked.
    ops.OpenInBrowser = async (url) => {
      await transport.call('OpenInBrowser', [url]);
      openTab(win, url);
    };
    ops.OpenNoteWindow = async (note, workspace) => {
      await transport.call('OpenNoteWindow', [note, workspace]);
      openTab(win, noteTabUrl(win, note, workspace));
    };
  }

  return {
    ...ops,
    available: true,
    EventsOn(name, listener) {
      const set = listeners.get(name) ?? new Set<AnyListener>();
      listeners.set(name, set);
      const entry = listener as AnyListener;
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    EventsOff(name: EventName) {
      listeners.delete(name);
    },
    call: (op, ...args) => transport.call(op, args) as never,
  };
}
