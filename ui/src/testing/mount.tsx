// A fresh element per test to render React into, unmounted and removed after the test, with the
// page in English so texts can be compared.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';
import { setLanguage } from '../i18n/i18n';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mount {
  /** The element of the current test. */
  readonly el: HTMLElement;
  render(node: ReactNode): Promise<void>;
  unmount(): void;
}

export function useMount(): Mount {
  let root: Root | null = null;
  let el: HTMLElement | null = null;
  const unmount = () => {
    act(() => root?.unmount());
    root = null;
  };
  beforeEach(() => {
    setLanguage('en', false);
    el = document.createElement('div');
    document.body.append(el);
  });
  afterEach(() => {
    unmount();
    el?.remove();
  });
  return {
    get el() {
      return el!;
    },
    async render(node) {
      root ??= createRoot(el!);
      await act(async () => root!.render(node));
    },
    unmount,
  };
}
