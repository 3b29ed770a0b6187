// Byte counts and counted nouns as the settings sections write them.

/** The log's size: B, whole kB, then MB with one decimal (binary units). */
export function logSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} kB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const STORAGE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** Disk space: B, then KB to TB, one decimal below 10. */
export function storageSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < STORAGE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${STORAGE_UNITS[unit]}`;
}

/** Decimal megabytes: one decimal below 10 MB, none from there up. */
export function megabytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  return bytes < 10_000_000 ? mb.toFixed(1) : String(Math.round(mb));
}

/** "1 server", "2 servers". */
export const counted = (n: number, noun: string): string => `${n} ${noun}${n === 1 ? '' : 's'}`;
