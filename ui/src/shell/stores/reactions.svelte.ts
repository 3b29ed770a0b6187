// Reactions of the loaded channel and of the loaded direct conversation, with
// optimistic toggling that rolls back when the native side refuses.

import { api } from '../api';
import type { MessageReactions, Reaction } from '../records';
import { identityStore } from './identity.svelte';

export const reactionsStore = $state({ byMessage: {} as Record<string, Reaction[]> });
export const dmReactionsStore = $state({
  byMessage: {} as Record<string, Reaction[]>,
  forAccount: null as string | null,
});

const toTable = (list: MessageReactions[]): Record<string, Reaction[]> =>
  Object.fromEntries(list.map((entry) => [entry.messageId, entry.reactions]));

/** The list after this device's reaction with `emoji` is flipped. */
export function toggledReactions(list: readonly Reaction[], emoji: string, nodeId: string): { next: Reaction[]; wasMine: boolean } {
  const entry = list.find((r) => r.emoji === emoji);
  const wasMine = !!entry && entry.nodeIds.includes(nodeId);
  let next: Reaction[];
  if (wasMine) {
    next = list
      .map((r) => (r.emoji === emoji ? { ...r, nodeIds: r.nodeIds.filter((n) => n !== nodeId) } : r))
      .filter((r) => r.nodeIds.length > 0);
  } else if (entry) {
    next = list.map((r) => (r.emoji === emoji ? { ...r, nodeIds: [...r.nodeIds, nodeId] } : r));
  } else {
    next = [...list, { emoji, nodeIds: [nodeId] }];
  }
  return { next, wasMine };
}

function setEntry(table: Record<string, Reaction[]>, id: string, list: Reaction[] | undefined): void {
  if (list && list.length > 0) table[id] = list;
  else delete table[id];
}

async function toggle(
  store: { byMessage: Record<string, Reaction[]> },
  id: string,
  emoji: string,
  send: (wasMine: boolean) => Promise<unknown>,
  what: string,
): Promise<void> {
  const me = identityStore.current;
  if (!me) return;
  const stored = store.byMessage[id];
  const previous = stored ? $state.snapshot(stored) : undefined;
  const { next, wasMine } = toggledReactions(previous ?? [], emoji, me.nodeId);
  setEntry(store.byMessage, id, next);
  try {
    await send(wasMine);
  } catch (error) {
    console.error(what, error);
    setEntry(store.byMessage, id, previous);
  }
}

// Channel reactions.

let channelLoads = 0;
const messageLoads = new Map<string, number>();

export async function loadReactions(ns: string, ch: string): Promise<void> {
  const seq = ++channelLoads;
  const list = await api.listReactions(ns, ch);
  if (seq === channelLoads) reactionsStore.byMessage = toTable(list);
}

export async function reloadReactions(ns: string, ch: string, id: string): Promise<void> {
  const seq = (messageLoads.get(id) ?? 0) + 1;
  messageLoads.set(id, seq);
  try {
    const list = await api.listMessageReactions(ns, ch, id);
    if (messageLoads.get(id) === seq) setEntry(reactionsStore.byMessage, id, list);
  } catch (error) {
    console.error('listMessageReactions', error);
  }
}

export function toggleReaction(ns: string, ch: string, id: string, emoji: string): Promise<void> {
  return toggle(
    reactionsStore,
    id,
    emoji,
    (wasMine) => (wasMine ? api.removeReaction(ns, ch, id, emoji) : api.addReaction(ns, ch, id, emoji)),
    'toggleReaction',
  );
}

// Direct-message reactions.

let dmLoads = 0;

export async function loadDmReactions(accountId: string): Promise<void> {
  const seq = ++dmLoads;
  dmReactionsStore.forAccount = accountId;
  try {
    const list = await api.listDmReactions(accountId);
    if (seq === dmLoads) dmReactionsStore.byMessage = toTable(list);
  } catch (error) {
    console.error('listDmReactions', error);
  }
}

export function toggleDmReaction(accountId: string, id: string, emoji: string): Promise<void> {
  return toggle(
    dmReactionsStore,
    id,
    emoji,
    (wasMine) => (wasMine ? api.removeDmReaction(accountId, id, emoji) : api.addDmReaction(accountId, id, emoji)),
    'toggleDmReaction',
  );
}
