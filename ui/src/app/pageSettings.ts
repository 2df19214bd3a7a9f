// The page's per-device settings ("vn-lang", "vn-theme", ...). The web view keeps no storage, so
// the core holds them: the values the host put into the boot script are read at once, and
// every change is written through to the core (failures are ignored, as a full or unreadable
// storage would be). Without a host the settings last for this page only.
import { bootSettings } from '../host/boot';
import type { HostAdapter } from '../host/types';

export interface SettingsStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export function memorySettings(initial: Record<string, string> = {}): SettingsStore & { values: Map<string, string> } {
  const values = new Map(Object.entries(initial));
  return {
    values,
    get: (key) => values.get(key) ?? null,
    set: (key, value) => void values.set(key, value),
    remove: (key) => void values.delete(key),
  };
}

type Writer = Pick<HostAdapter, 'call'>;

function createPageSettings(initial: Record<string, string>) {
  const local = memorySettings(initial);
  let host: Writer | null = null;
  const ignore = () => undefined;
  return {
    get: local.get,
    set(key: string, value: string) {
      local.set(key, value);
      host?.call('settings.set', key, value).catch(ignore);
    },
    remove(key: string) {
      local.remove(key);
      host?.call('settings.remove', key).catch(ignore);
    },
    /** From now on changes are kept by the core. */
    connect(writer: Writer) {
      host = writer;
    },
  };
}

function bootValues(): Record<string, string> {
  if (typeof window === 'undefined') return {};
  const values = bootSettings(window).settings;
  if (!values || typeof values !== 'object') return {};
  return Object.fromEntries(Object.entries(values).filter((e): e is [string, string] => typeof e[1] === 'string'));
}

export const pageSettings = createPageSettings(bootValues());
