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

/** Scrolls the message "msg-<id>" to the middle of its list and highlights it. */
export function jumpToMessage(id: string): void {
  document.getElementById(`msg-${id}`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  flashMessage(id);
}
