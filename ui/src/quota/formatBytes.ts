// Byte counts as the storage texts show them: 1 KB is 1,024 bytes, 1 MB 1,048,576.
const KB = 1024;
const MB = 1024 * 1024;

export function formatBytes(value: unknown): string {
  const n = typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
  if (n >= 100 * MB) return `${Math.round(n / MB)} MB`;
  if (n >= MB) return `${(n / MB).toFixed(1).replace(/\.0$/, '')} MB`;
  if (n >= KB) return `${Math.round(n / KB)} KB`;
  return `${n} B`;
}
