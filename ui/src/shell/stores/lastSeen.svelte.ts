// When accounts and devices were last seen, and the texts that tell it.

import { api } from '../api';
import { everyWhileShown } from '../shownInterval';

class LastSeenStore {
  /** Replaced whole with each answer: every friend row reads it, and a deep record would track each absent key. */
  at = $state.raw<Record<string, number>>({});
  now = $state(Date.now());
}

export const lastSeenStore = new LastSeenStore();

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const ago = (n: number, unit: string): string => `Last seen ${n} ${unit}${n === 1 ? '' : 's'} ago`;

export function lastSeenText(ms: number | null | undefined, now: number): string {
  if (ms === null || ms === undefined) return '';
  const diff = Math.max(0, now - ms);
  if (diff < MINUTE) return 'Last seen just now';
  if (diff < HOUR) return ago(Math.floor(diff / MINUTE), 'minute');
  if (diff < DAY) return ago(Math.floor(diff / HOUR), 'hour');
  if (diff < 7 * DAY) return ago(Math.floor(diff / DAY), 'day');
  const date = new Date(ms);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return `Last seen ${date.toLocaleDateString(undefined, {
    day: 'numeric',
    month: 'short',
    ...(sameYear ? {} : { year: 'numeric' }),
  })}`;
}

export function lastSeenOf(id: string): string {
  return lastSeenText(lastSeenStore.at[id], lastSeenStore.now);
}

let clock: (() => void) | null = null;
let running: Promise<void> | null = null;
let again = false;

/**
 * Reloads the last-seen times. Calls made while a reload runs are folded
 * into one more pass after it.
 */
export function refreshLastSeen(): Promise<void> {
  // The texts count minutes; a hidden page's are brought up to date as it shows.
  clock ??= everyWhileShown(MINUTE, () => {
    lastSeenStore.now = Date.now();
  });
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        again = false;
        try {
          lastSeenStore.at = (await api.lastSeen()) ?? {};
        } catch {
          // Keep the old times.
        }
        lastSeenStore.now = Date.now();
      } while (again);
    } finally {
      running = null;
    }
  })();
  return running;
}
