import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SignInScreen } from './SignInScreen';
import type { AttemptState, SignInFlow } from './signIn';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A flow whose attempt state the test moves; the screen only reads it and calls its actions.
function fakeFlow() {
  let state: AttemptState = { kind: 'idle' };
  const listeners = new Set<(s: AttemptState) => void>();
  const flow = {
    configured: true,
    serviceOrigin: 'https://notes.example',
    attempt: () => state,
    onAttempt: (l: (s: AttemptState) => void) => (listeners.add(l), () => void listeners.delete(l)),
    beginGoogle: vi.fn(async () => undefined),
    cancel: vi.fn(),
  } as unknown as SignInFlow;
  const move = (next: AttemptState) => act(() => ((state = next), listeners.forEach((l) => l(next))));
  return { flow, move };
}

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function button(text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

describe('the sign-in screen', () => {
  it('offers Google, the agreement links and the local mode, then waits for the browser', async () => {
    const { flow, move } = fakeFlow();
    const host = { OpenInBrowser: vi.fn(async () => undefined) };
    const onLocal = vi.fn();
    act(() => root.render(<SignInScreen flow={flow} host={host} onLocal={onLocal} />));
    expect(container.querySelector('h1')?.textContent).toBe('Sign in to Verdalis');
    expect(container.textContent).toContain('By continuing you agree to our Terms of Service and Privacy Policy.');
    expect(container.textContent).toContain('UI 0.1.0');

    act(() => button('Terms of Service').click());
    act(() => button('Privacy Policy').click());
    expect(host.OpenInBrowser.mock.calls).toEqual([['https://notes.example/terms'], ['https://notes.example/privacy']]);
    act(() => button('Use without an account').click());
    expect(onLocal).toHaveBeenCalledOnce();
    act(() => button('Continue with Google').click());
    expect(flow.beginGoogle).toHaveBeenCalledOnce();

    move({ kind: 'waiting' });
    expect(container.textContent).toContain('Finish signing in with Google, then return here.');
    expect(container.textContent).not.toContain('Continue with Google');
    act(() => button('Cancel').click());
    expect(flow.cancel).toHaveBeenCalledOnce();
  });

  it('shows a failure as the error’s own text or the dictionary’s', async () => {
    const { flow, move } = fakeFlow();
    act(() => root.render(<SignInScreen flow={flow} host={{ OpenInBrowser: vi.fn() }} onLocal={() => undefined} />));
    move({ kind: 'failed', message: 'No', key: false });
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('No');
    move({ kind: 'failed', message: 'auth.unfinished', key: true });
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Sign-in didn’t finish. Please try again.');
    expect(button('Continue with Google')).toBeTruthy();
  });
});
