// The storage banner above the note list (signed in only): full or nearly full storage, rows
// waiting on this device for space, a retry and the way to the storage panel.
import { useEffect, useRef, useState } from 'react';
import type { QuotaBanner as Banner, QuotaState } from '../host/contract.gen';
import type { HostAdapter } from '../host/types';
import type { Translate } from '../i18n/i18n';
import { bannerText, bannerToast, type BannerToast } from './banner';
import './quota.css';

export interface QuotaBannerProps {
  state: QuotaState | null;
  host: Pick<HostAdapter, 'call'>;
  t: Translate;
  onManage: () => void;
  onToast: (toast: BannerToast) => void;
}

export function QuotaBanner({ state, host, t, onManage, onToast }: QuotaBannerProps) {
  const banner = state?.banner ?? null;
  const shown = useRef<Banner | null>(null);
  const [retrying, setRetrying] = useState(false);
  useEffect(() => {
    const toast = bannerToast(shown.current, banner, t);
    shown.current = banner;
    if (toast) onToast(toast);
  }, [banner, t, onToast]);
  if (!banner) return null;

  const retry = async () => {
    setRetrying(true);
    try {
      const answer = await host.call('quota.retry');
      onToast({ id: 'quota-retry', kind: 'info', text: t(answer.full ? 'quota.stillFull' : 'quota.retrying') });
    } catch {
      onToast({ id: 'quota-retry', kind: 'error', text: t('quota.stillFull') });
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div className={`quota-banner is-${banner.level}`} role="status" data-testid="quota-banner" data-level={banner.level}>
      <span>{bannerText(banner, t)}</span>
      <span className="quota-banner-actions">
        {banner.level === 'full' && banner.waiting > 0 && (
          <button type="button" disabled={retrying} onClick={() => void retry()}>
            {t('quota.retry')}
          </button>
        )}
        <button type="button" onClick={onManage}>
          {t('quota.manage')}
        </button>
      </span>
    </div>
  );
}
