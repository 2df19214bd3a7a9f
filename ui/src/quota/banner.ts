// What the storage banner says, and which toasts its changes call for. The core decides the
// banner (level, kind, percentage, rows waiting); this turns it into text.
import type { QuotaBanner } from '../host/contract.gen';
import type { Translate } from '../i18n/i18n';

export function bannerText(banner: QuotaBanner, t: Translate): string {
  const what = t(banner.kind === 'note' ? 'quota.notes' : 'quota.media').toLowerCase();
  let text =
    banner.level === 'full'
      ? t(banner.kind === 'note' ? 'quota.bannerFullNote' : 'quota.bannerFullMedia')
      : t('quota.bannerWarn', { pct: banner.pct, what });
  if (banner.waiting > 0) text += ` ${t('quota.waiting', { n: banner.waiting })}`;
  return text;
}

export interface BannerToast {
  id: string;
  kind: 'error' | 'info';
  text: string;
}

/**
 * The toast a new banner level calls for: once when it becomes "full", once when it becomes
 * "warn" (not when it drops from full to warn); after the banner was gone, again.
 */
export function bannerToast(previous: QuotaBanner | null, next: QuotaBanner | null, t: Translate): BannerToast | null {
  if (!next || previous?.level === next.level) return null;
  if (next.level === 'warn' && previous?.level === 'full') return null;
  return { id: `quota-${next.level}`, kind: next.level === 'full' ? 'error' : 'info', text: bannerText(next, t) };
}
