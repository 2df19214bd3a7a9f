// The adapter over another native host that exposes `window.verdalisNative` (the mobile shell):
// it forwards what that shell offers and answers the rest like a browser tab would.
import { fallbackOperations } from './fallback';
import { unavailableCall, type HostAdapter, type HostOperationName, type HostOperations } from './types';

export interface NativeShell {
  available: boolean;
  call(op: string, args: unknown[]): Promise<unknown>;
  EventsOn(name: string, listener: (payload: unknown) => void): () => void;
  EventsOff?(name: string): void;
}

const FORWARDED: readonly HostOperationName[] = [
  'OpenInBrowser',
  'StartAuthListener',
  'AuthRedirectURL',
  'Platform',
  'BiometricsInfo',
  'BiometricsHas',
  'BiometricsStore',
  'BiometricsLoad',
  'BiometricsDelete',
  'BiometricsDeleteUser',
];

export function createNativeShellAdapter(shell: NativeShell, win: Window): HostAdapter {
  const ops: HostOperations = fallbackOperations(win);
  for (const op of FORWARDED) {
    (ops as Record<string, unknown>)[op] = (...args: unknown[]) => shell.call(op, args);
  }
  return {
    ...ops,
    available: true,
    EventsOn: (name, listener) => shell.EventsOn(name, listener as (payload: unknown) => void),
    EventsOff: (name) => shell.EventsOff?.(name),
    call: unavailableCall('is not offered by this shell'),
  };
}
