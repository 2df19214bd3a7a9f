import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OtaStatusInfo } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { STATUS_POLL_MS, UpdateNotice } from './UpdateNotice';
import { UpdatesSettings } from './UpdatesSettings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const UP_TO_DATE: OtaStatusInfo = { native: '0.1.0', ui: '0.1.0', staged: '', ready: false, source: 'embedded' };
const STAGED: OtaStatusInfo = { ...UP_TO_DATE, staged: '1.2.0', ready: true };

// A host whose status answers can be changed between polls, and whose events can be fired.
function fakeHost(initial: OtaStatusInfo) {
  let current = initial;
  const listeners = new Map<string, (payload: unknown) => void>();
  const host = {
    OtaReady: vi.fn(async () => undefined),
    OtaStatus: vi.fn(async () => current),
    OtaCheckNow: vi.fn(async () => current),
    OtaApplyNow: vi.fn(async () => undefined),
    EventsOn: ((name: string, listener: (payload: unknown) => void) => {
      listeners.set(name, listener);
      return () => void listeners.delete(name);
    }) as HostAdapter['EventsOn'],
  };
  return {
    host,
    setStatus: (s: OtaStatusInfo) => (current = s),
    fire: (name: string, payload: string) => listeners.get(name)?.(payload),
  };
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
  vi.useRealTimers();
});

async function render(node: ReactNode) {
  await act(async () => root.render(node));
}

function button(text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button "${text}" in: ${container.textContent}`);
  return found;
}

describe('update notice', () => {
  it('reports readiness once and stays hidden while nothing waits', async () => {
    const { host } = fakeHost(UP_TO_DATE);
    await render(<UpdateNotice host={host} />);
    await render(<UpdateNotice host={host} />);
    expect(host.OtaReady).toHaveBeenCalledTimes(1);
    expect(host.OtaStatus).toHaveBeenCalled();
    expect(container.textContent).toBe('');
  });

  it('shows on "ota-available" until the next poll, and restarts on request', async () => {
    vi.useFakeTimers();
    const { host, fire, setStatus } = fakeHost(UP_TO_DATE);
    await render(<UpdateNotice host={host} />);
    await act(async () => fire('ota-available', '1.2.0'));
    expect(container.textContent).toContain('Update ready, restart');

    // The next poll still says nothing waits (another window applied it): the notice goes.
    await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(container.textContent).toBe('');

    setStatus(STAGED);
    await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(container.textContent).toContain('Update ready, restart');
    await act(async () => button('Restart').click());
    expect(host.OtaApplyNow).toHaveBeenCalledTimes(1);
  });

  it('stops polling and listening when it goes away', async () => {
    vi.useFakeTimers();
    const { host, fire } = fakeHost(UP_TO_DATE);
    await render(<UpdateNotice host={host} />);
    act(() => root.unmount());
    const polls = host.OtaStatus.mock.calls.length;
    await act(async () => vi.advanceTimersByTimeAsync(3 * STATUS_POLL_MS));
    fire('ota-available', '1.2.0');
    expect(host.OtaStatus.mock.calls.length).toBe(polls);
    root = createRoot(container);
  });
});

describe('updates settings', () => {
  it('shows the version and checks on request', async () => {
    const { host, setStatus } = fakeHost(UP_TO_DATE);
    await render(<UpdatesSettings host={host} />);
    expect(container.querySelector('[data-testid=app-version]')?.textContent).toBe('0.1.0');
    expect(container.querySelector('[data-testid=update-state]')?.textContent).toBe('Up to date');
    expect(container.textContent).not.toContain('Restart to update');

    let finish: (s: OtaStatusInfo) => void = () => undefined;
    host.OtaCheckNow.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await act(async () => button('Check now').click());
    expect(button('Checking…').disabled).toBe(true);
    setStatus(STAGED);
    await act(async () => finish(STAGED));
    expect(container.querySelector('[data-testid=update-state]')?.textContent).toBe('Update ready — 1.2.0');
    await act(async () => button('Restart to update').click());
    expect(host.OtaApplyNow).toHaveBeenCalledTimes(1);
  });

  it('falls back to the status without a check operation, and shows a dash without a version', async () => {
    const { host } = fakeHost({ ...UP_TO_DATE, native: '' });
    const { OtaStatus, OtaApplyNow } = host;
    await render(<UpdatesSettings host={{ OtaStatus, OtaApplyNow }} />);
    expect(container.querySelector('[data-testid=app-version]')?.textContent).toBe('—');
    await act(async () => button('Check now').click());
    expect(OtaStatus).toHaveBeenCalledTimes(2);
  });

  it('is hidden in the mobile shell', async () => {
    const { host } = fakeHost(STAGED);
    await render(<UpdatesSettings host={host} mobileShell />);
    expect(container.textContent).toBe('');
    expect(host.OtaStatus).not.toHaveBeenCalled();
  });
});
