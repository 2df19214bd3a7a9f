// The one way the page reaches its host. The choice is made once, on the first call:
//   1. a native shell object `window.verdalisNative` whose `available` is true;
//   2. the desktop host, when its runtime module (/__verdalis/runtime.js, written by the host)
//      loads and names a transport;
//   3. otherwise the web fallback, with `available` false.
import { createDesktopAdapter } from './desktop';
import { createWebFallback } from './fallback';
import { createNativeShellAdapter, type NativeShell } from './native';
import { createTransport } from './transport';
import type { HostAdapter } from './types';

export const RUNTIME_URL = '/__verdalis/runtime.js';

export interface AdapterDeps {
  win: Window & { verdalisNative?: NativeShell };
  loadRuntime: () => Promise<{ transport?: unknown }>;
}

async function choose({ win, loadRuntime }: AdapterDeps): Promise<HostAdapter> {
  const native = win.verdalisNative;
  if (native && native.available === true) return createNativeShellAdapter(native, win);
  try {
    const runtime = await loadRuntime();
    const transport = createTransport(runtime.transport, win);
    await transport.ready;
    return createDesktopAdapter(transport, win);
  } catch {
    return createWebFallback(win);
  }
}

export function createHostAdapterGetter(deps: AdapterDeps): () => Promise<HostAdapter> {
  let chosen: Promise<HostAdapter> | undefined;
  return () => (chosen ??= choose(deps));
}

const runtimeUrl: string = RUNTIME_URL;

/** The page's host adapter (the same object on every call). */
export const hostAdapter = createHostAdapterGetter({
  win: window,
  loadRuntime: () => import(/* @vite-ignore */ runtimeUrl),
});
