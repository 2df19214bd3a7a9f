import { describe, expect, it } from 'vitest';
import type { QuotaBanner } from '../host/contract.gen';
import { bannerText, bannerToast } from './banner';
import { formatBytes } from './formatBytes';

// Keys and variables come back as text, so each case shows exactly what was composed.
const t = (key: string, vars?: Record<string, string | number>) => (vars ? `${key}(${Object.values(vars).join(',')})` : key);

describe('formatBytes', () => {
  it.each<[unknown, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1 MB'],
    [1_572_864, '1.5 MB'],
    [10_485_760, '10 MB'],
    [104_857_599, '100 MB'],
    [104_857_600, '100 MB'],
    [1_610_612_736, '1536 MB'],
    [-5, '0 B'],
    ['12', '0 B'],
    [Number.NaN, '0 B'],
  ])('%s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

const banner = (patch: Partial<QuotaBanner>): QuotaBanner => ({ level: 'full', kind: 'note', pct: 100, waiting: 0, ...patch });

describe('bannerText', () => {
  it.each<[string, Partial<QuotaBanner>, string]>([
    ['notes full', {}, 'quota.bannerFullNote'],
    ['media full', { kind: 'media' }, 'quota.bannerFullMedia'],
    ['notes at 85 %', { level: 'warn', pct: 85 }, 'quota.bannerWarn(85,quota.notes)'],
    ['media warning', { level: 'warn', kind: 'media', pct: 91 }, 'quota.bannerWarn(91,quota.media)'],
    ['one row waiting', { waiting: 1 }, 'quota.bannerFullNote quota.waiting(1)'],
  ])('%s', (_name, patch, text) => expect(bannerText(banner(patch), t)).toBe(text));
});

describe('bannerToast', () => {
  it('toasts once per level, not when full eases to a warning, and again after the banner went', () => {
    const full = banner({});
    const warn = banner({ level: 'warn', pct: 85 });
    const steps: [QuotaBanner | null, string | null][] = [
      [warn, 'quota-warn'],
      [warn, null],
      [full, 'quota-full'],
      [{ ...full, waiting: 2 }, null],
      [warn, null],
      [null, null],
      [warn, 'quota-warn'],
    ];
    let shown: QuotaBanner | null = null;
    for (const [next, id] of steps) {
      expect(bannerToast(shown, next, t)?.id ?? null).toBe(id);
      shown = next;
    }
    expect(bannerToast(null, full, t)?.kind).toBe('error');
    expect(bannerToast(null, warn, t)?.kind).toBe('info');
  });
});
