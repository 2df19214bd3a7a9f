import { act } from 'react';
import { describe, expect, test, vi } from 'vitest';
import type { VaultSnapshot } from '../host/contract.gen';
import { HostError } from '../host/types';
import { en } from '../i18n/en';
import { useMount } from '../testing/mount';
import { SecurityDialog } from './SecurityDialog';

const BASE: VaultSnapshot = {
  status: 'none', lockReason: null, vid: null, unlockers: [], passkeyHere: false, hasPassphrase: false, passkeyElsewhere: [],
  hasRecovery: false, recoveryConfirmed: false, recoveryEver: false, hasKeypair: false, pub: null, webauthn: false, rpId: 'localhost',
};

function fakeHost(answers: Record<string, (...args: unknown[]) => unknown>) {
  const calls: Array<[string, unknown[]]> = [];
  return {
    calls,
    call: vi.fn(async (op: string, ...args: unknown[]) => {
      calls.push([op, args]);
      return answers[op]?.(...args);
    }),
    EventsOn: () => () => undefined,
  };
}

// The page speaks English in tests: texts are looked up by their key.
const text = (key: string) => en[key] as string;

const mount = useMount();

async function render(host: ReturnType<typeof fakeHost>, snapshot: VaultSnapshot, onNotice = vi.fn()) {
  await mount.render(<SecurityDialog host={host as never} snapshot={snapshot} onClose={() => undefined} onNotice={onNotice} />);
  return onNotice;
}

function type(testId: string, value: string) {
  const input = mount.el.querySelector<HTMLInputElement>(`[data-testid="${testId}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function submit(selector: string) {
  await act(async () => {
    mount.el.querySelector<HTMLFormElement>(selector)!.requestSubmit();
  });
}

describe('setting a vault up', () => {
  test('nothing can be pressed before the warning is acknowledged; short or unequal passphrases never reach the core', async () => {
    const host = fakeHost({ 'vault.setup': () => ({ ...BASE, status: 'unlocked' }) });
    const onNotice = await render(host, BASE);
    expect(mount.el.querySelector('[data-testid="new-passphrase"]')!.hasAttribute('disabled')).toBe(true);
    act(() => mount.el.querySelector<HTMLInputElement>('[data-testid="setup-ack"]')!.click());

    for (const [first, second, shown] of [
      ['short', 'short', text('lock.errWeak')],
      ['long enough', 'long enougH', text('lock.errMismatch')],
    ]) {
      type('new-passphrase', first);
      type('repeat-passphrase', second);
      await submit('.new-key-form');
      expect(mount.el.querySelector('[role="alert"]')?.textContent).toBe(shown);
    }
    expect(host.calls.filter(([op]) => op === 'vault.setup')).toEqual([]);

    type('repeat-passphrase', 'long enough');
    await submit('.new-key-form');
    expect(host.calls).toContainEqual(['vault.setup', [{ passphrase: 'long enough', force: false }]]);
    expect(onNotice).toHaveBeenCalledWith(text('lock.setupDone'));
  });

  test('starting over from a locked vault replaces it', async () => {
    const host = fakeHost({ 'vault.setup': () => ({ ...BASE, status: 'unlocked' }), 'vault.refresh': () => BASE });
    await render(host, { ...BASE, status: 'locked', hasPassphrase: true });
    expect(mount.el.textContent).toContain(text('lock.unlockToManage'));
    act(() => mount.el.querySelector<HTMLButtonElement>('[data-testid="vault-forgot"]')!.click());
    expect(mount.el.textContent).toContain(text('lock.resetIntro'));
    act(() => mount.el.querySelector<HTMLInputElement>('[data-testid="setup-ack"]')!.click());
    type('new-passphrase', 'brand new key');
    type('repeat-passphrase', 'brand new key');
    await submit('.new-key-form');
    expect(host.calls).toContainEqual(['vault.setup', [{ passphrase: 'brand new key', force: true }]]);
  });
});

describe('a locked vault', () => {
  test('a wrong passphrase says so and leaves the form', async () => {
    const host = fakeHost({
      'vault.refresh': () => BASE,
      'vault.unlockWithPassphrase': () => {
        throw new HostError('wrong', 'wrong');
      },
    });
    await render(host, { ...BASE, status: 'locked', hasPassphrase: true });
    type('unlock-passphrase', 'not it at all');
    await submit('.unlock-form form');
    expect(mount.el.querySelector('[role="alert"]')?.textContent).toBe(text('lock.errWrong'));
    expect(mount.el.querySelector('[data-testid="unlock-form"]')).not.toBeNull();
  });

  test('without a way to unlock here it names where the passkeys are and checks again', async () => {
    const host = fakeHost({ 'vault.refresh': () => BASE });
    await render(host, { ...BASE, status: 'locked', passkeyElsewhere: ['notes.example.com'] });
    expect(mount.el.textContent).toContain('notes.example.com');
    const before = host.calls.filter(([op]) => op === 'vault.refresh').length;
    const recheck = [...mount.el.querySelectorAll('button')].find((b) => b.textContent === text('xu.recheck'))!;
    await act(async () => recheck.click());
    expect(host.calls.filter(([op]) => op === 'vault.refresh').length).toBe(before + 1);
  });
});

describe('an unlocked vault', () => {
  test('the last key cannot be removed, nor the recovery code', async () => {
    const host = fakeHost({});
    await render(host, {
      ...BASE,
      status: 'unlocked',
      hasPassphrase: true,
      unlockers: [
        { id: 'p', kind: 'passphrase', label: null, rpId: null, created_at: '' },
        { id: 'r', kind: 'recovery', label: null, rpId: null, created_at: '' },
      ],
    });
    const removes = [...mount.el.querySelectorAll<HTMLButtonElement>('[data-testid="vault-methods"] button')];
    expect(removes.map((b) => b.disabled)).toEqual([true, true]);
    expect(mount.el.textContent).toContain(text('lock.changePassphrase'));
  });
});
