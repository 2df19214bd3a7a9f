// The current vault as the page sees it: its snapshot, kept current by "vault:status". The
// first user of the hook tells the core what this page's WebAuthn can do.
import { useEffect, useState } from 'react';
import type { VaultSnapshot } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import { platformHasPasskeys, webAuthnEnvironment } from './webauthn';

export type VaultHost = Pick<HostAdapter, 'call' | 'EventsOn'>;

let told: Promise<unknown> | undefined;

/** Says once per page where this page's passkeys belong; the core keeps it for every vault. */
export function tellWebAuthn(host: VaultHost, registrableDomain?: string): Promise<unknown> {
  told ??= host
    .call('vault.setWebAuthn', webAuthnEnvironment(window.location.hostname, registrableDomain, platformHasPasskeys(window)))
    .catch(() => undefined);
  return told;
}

export function useVault(host: VaultHost | null): VaultSnapshot | null {
  const [snapshot, setSnapshot] = useState<VaultSnapshot | null>(null);
  useEffect(() => {
    if (!host) return;
    let live = true;
    const accept = (s: VaultSnapshot | null | undefined) => live && setSnapshot(s ?? null);
    const off = host.EventsOn('vault:status', accept);
    void tellWebAuthn(host).then(() => host.call('vault.snapshot').then(accept, () => accept(null)));
    return () => {
      live = false;
      off();
    };
  }, [host]);
  return snapshot;
}
