// A message list as rows: day separators and runs of one author, shared by
// channels and direct conversations; and keeping a list at its bottom.

import type { Message } from './records';

/** Messages of one author closer than this join the row above. */
export const GROUP_WINDOW_MS = 300_000;
const DAY_MS = 86_400_000;

export type TimelineRow =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'message'; key: string; message: Message; grouped: boolean };

/** The kind a row's height is guessed by until it is measured. */
export function rowKind(row: TimelineRow): 'day' | 'grouped' | 'message' {
  return row.kind === 'day' ? 'day' : row.grouped ? 'grouped' : 'message';
}

function midnight(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

/** "Today", "Yesterday", or the written-out date (with the year when it is not this year). */
export function dayLabel(ms: number, now: Date = new Date()): string {
  const today = midnight(now);
  if (ms >= today) return 'Today';
  if (ms >= today - DAY_MS) return 'Yesterday';
  const date = new Date(ms);
  const options: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleDateString(undefined, options);
}

export function timelineRows(messages: readonly Message[], now: Date = new Date()): TimelineRow[] {
  const rows: TimelineRow[] = [];
  let previous: Message | null = null;
  let previousDay = '';
  // The local day of the previous message as [start, end): the messages of
  // one day skip building a date each.
  let dayStart = Infinity;
  let dayEnd = -Infinity;
  for (const message of messages) {
    const at = message.timestampMs;
    if (!(at >= dayStart && at < dayEnd)) {
      const date = new Date(at);
      dayStart = midnight(date);
      dayEnd = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1).getTime();
      const day = date.toDateString();
      if (day !== previousDay) {
        rows.push({ kind: 'day', key: `day-${day}`, label: dayLabel(at, now) });
        previousDay = day;
        previous = null;
      }
    }
    const grouped =
      previous !== null &&
      previous.authorNodeId === message.authorNodeId &&
      message.timestampMs - previous.timestampMs < GROUP_WINDOW_MS;
    rows.push({ kind: 'message', key: message.id, message, grouped });
    previous = message;
  }
  return rows;
}

const sameRow = (a: TimelineRow, b: TimelineRow): boolean =>
  a.kind === 'day' ? b.kind === 'day' && a.label === b.label : b.kind === 'message' && a.message === b.message && a.grouped === b.grouped;

/**
 * The new rows, with each row that did not change replaced by its previous
 * object: a keyed list then leaves those rows alone instead of updating
 * thousands of them when a page goes in front.
 */
export function reuseRows(previous: readonly TimelineRow[], next: TimelineRow[]): TimelineRow[] {
  if (previous.length === 0) return next;
  const byKey = new Map(previous.map((row) => [row.key, row]));
  return next.map((row) => {
    const old = byKey.get(row.key);
    return old && sameRow(old, row) ? old : row;
  });
}

/** While `shouldFollow` answers true, every size change of the thread scrolls the list to its bottom. */
export function followBottom(list: HTMLElement, thread: HTMLElement, shouldFollow: () => boolean): () => void {
  const observer = new ResizeObserver(() => {
    if (shouldFollow()) list.scrollTop = list.scrollHeight;
  });
  observer.observe(thread);
  return () => observer.disconnect();
}
