// A message list as rows: day separators and runs of one author, shared by
// channels and direct conversations; and keeping a list at its bottom.

import type { Message } from './records';

/** Messages of one author closer than this join the row above. */
export const GROUP_WINDOW_MS = 300_000;
const DAY_MS = 86_400_000;

export type TimelineRow =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'message'; key: string; message: Message; grouped: boolean };

const dateText = (ms: number): string => new Date(ms).toDateString();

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
  for (const message of messages) {
    const day = dateText(message.timestampMs);
    if (day !== previousDay) {
      rows.push({ kind: 'day', key: `day-${day}`, label: dayLabel(message.timestampMs, now) });
      previousDay = day;
      previous = null;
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

/** While `shouldFollow` answers true, every size change of the thread scrolls the list to its bottom. */
export function followBottom(list: HTMLElement, thread: HTMLElement, shouldFollow: () => boolean): () => void {
  const observer = new ResizeObserver(() => {
    if (shouldFollow()) list.scrollTop = list.scrollHeight;
  });
  observer.observe(thread);
  return () => observer.disconnect();
}
