// The storage state of the open workspace session: read once, then followed through its event.
import { useEffect, useState } from 'react';
import type { QuotaState } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';

export function useQuota(host: Pick<HostAdapter, 'call' | 'EventsOn'> | null): QuotaState | null {
  const [state, setState] = useState<QuotaState | null>(null);
  useEffect(() => {
    if (!host) return;
    let live = true;
    const accept = (next: QuotaState | null | undefined) => live && setState(next ?? null);
    const off = host.EventsOn('quota:state', accept);
    host.call('quota.state').then(accept, () => accept(null));
    return () => {
      live = false;
      off();
    };
  }, [host]);
  return state;
}
