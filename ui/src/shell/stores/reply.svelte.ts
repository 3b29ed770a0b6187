// Which message each channel's composer answers, and the message briefly
// highlighted after a jump to it.

import type { Message } from '../records';

export const FLASH_MS = 1600;

export const replyStore = $state({
  target: {} as Record<string, Message>,
  highlighted: null as string | null,
});

export function setReplyTarget(message: Message): void {
  replyStore.target[message.channelId] = message;
}

export function clearReplyTarget(channelId: string): void {
  delete replyStore.target[channelId];
}

export function replyTargetOf(channelId: string): Message | null {
  return replyStore.target[channelId] ?? null;
}

let flashTimer: ReturnType<typeof setTimeout> | null = null;

export function flashMessage(id: string): void {
  replyStore.highlighted = id;
  if (flashTimer) clearTimeout(flashTimer);
  flashTimer = setTimeout(() => {
    flashTimer = null;
    replyStore.highlighted = null;
  }, FLASH_MS);
}

/** Brings a message into view when the list holds it; false when it does not. */
export type Reveal = (id: string) => boolean;

// Lists draw only the rows near their view, so a list that holds the message
// brings it in, rather than the page looking for its element.
const revealers = new Set<Reveal>();

/** Registers a list that can bring its messages into view; the answer removes it. */
export function addRevealer(reveal: Reveal): () => void {
  revealers.add(reveal);
  return () => revealers.delete(reveal);
}

/** Brings the message to the middle of its list and highlights it. */
export function jumpToMessage(id: string): void {
  for (const reveal of revealers) if (reveal(id)) break;
  flashMessage(id);
}
