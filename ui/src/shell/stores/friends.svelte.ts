// Friends, the servers found through them, and direct conversations.

import { api } from '../api';
import type { DiscoveredServer, Friend, Message } from '../records';
import { settleEchoes } from './outbox.svelte';

class FriendsStore {
  /**
   * Replaced whole, never changed in place: a deep list would turn each of a
   * thousand friends into a reactive proxy the first time the list is read.
   */
  list = $state.raw<Friend[]>([]);
  discovered = $state<DiscoveredServer[]>([]);
  selected = $state<string | null>(null);
  showDiscover = $state(false);
  /** Replaced whole, like the list: a conversation of thousands would otherwise become as many proxies once read. */
  conversations = $state.raw<Record<string, Message[]>>({});
  unread = $state<Record<string, number>>({});
  request = $state<unknown>(null);
}

export const friendsStore = new FriendsStore();

export async function loadFriends(): Promise<void> {
  friendsStore.list = await api.listFriends();
}

export async function loadDiscovered(reach = false): Promise<void> {
  friendsStore.discovered = await api.discoverServers(reach);
}

export function upsertFriend(friend: Friend): void {
  const list = friendsStore.list;
  const at = list.findIndex((f) => f.accountId === friend.accountId);
  friendsStore.list = at >= 0 ? list.map((f, i) => (i === at ? friend : f)) : [...list, friend];
}

export function dropFriend(accountId: string): void {
  friendsStore.list = friendsStore.list.filter((f) => f.accountId !== accountId);
  setConversation(accountId, undefined);
  delete friendsStore.unread[accountId];
  if (friendsStore.selected === accountId) friendsStore.selected = null;
}

const byTimeThenId = (a: Message, b: Message) => a.timestampMs - b.timestampMs || a.id.localeCompare(b.id);

/** What arrives and goes while a conversation loads, merged into its answer. */
interface Collector {
  arrived: Map<string, Message>;
  deleted: Set<string>;
}
const collectors = new Map<string, Collector>();

export async function openConversation(accountId: string): Promise<void> {
  friendsStore.selected = accountId;
  friendsStore.showDiscover = false;
  friendsStore.unread[accountId] = 0;
  const collector: Collector = { arrived: new Map(), deleted: new Set() };
  collectors.set(accountId, collector);
  let answer: Message[];
  try {
    answer = await api.listDirectMessages(accountId);
  } finally {
    if (collectors.get(accountId) === collector) collectors.delete(accountId);
  }
  settleEchoes(answer);
  const ids = new Set(answer.map((m) => m.id));
  const merged = [...answer, ...[...collector.arrived.values()].filter((m) => !ids.has(m.id))]
    .filter((m) => !collector.deleted.has(m.id))
    .sort(byTimeThenId);
  setConversation(accountId, merged);
}

function setConversation(accountId: string, messages: Message[] | undefined): void {
  const { [accountId]: _replaced, ...others } = friendsStore.conversations;
  friendsStore.conversations = messages ? { ...others, [accountId]: messages } : others;
}

export function addDirectMessage(accountId: string, message: Message): void {
  settleEchoes([message]);
  collectors.get(accountId)?.arrived.set(message.id, message);
  const conversation = friendsStore.conversations[accountId] ?? [];
  if (conversation.some((m) => m.id === message.id)) return;
  setConversation(accountId, [...conversation, message].sort(byTimeThenId));
}

export function removeDirectMessage(accountId: string, id: string): void {
  const collector = collectors.get(accountId);
  if (collector) {
    collector.deleted.add(id);
    collector.arrived.delete(id);
  }
  const conversation = friendsStore.conversations[accountId];
  if (conversation) setConversation(accountId, conversation.filter((m) => m.id !== id));
}

export async function sendDirect(accountId: string, text: string, clientId: string | null): Promise<Message> {
  const message = await api.sendDirectMessage(accountId, text, clientId);
  addDirectMessage(accountId, message);
  return message;
}

export function bumpDmUnread(accountId: string): void {
  friendsStore.unread[accountId] = (friendsStore.unread[accountId] ?? 0) + 1;
}

export function totalDmUnread(): number {
  return Object.values(friendsStore.unread).reduce((total, n) => total + n, 0);
}

export function friendByAccountOrDevice(id: string): Friend | undefined {
  return friendsStore.list.find((f) => f.accountId === id) ?? friendsStore.list.find((f) => f.devices?.includes(id));
}

export function friendName(accountId: string): string {
  return friendsStore.list.find((f) => f.accountId === accountId)?.username || accountId.slice(0, 8);
}
