// Loaded channel messages, oldest first, bounded per channel and in the number
// of channels that keep any.

import { answeredAhead } from '../ahead';
import { askNewestPage, PAGE } from '../firstAsks';
import type { Message } from '../records';
import { settleEchoes } from './outbox.svelte';

// Message lists are replaced, never edited in place, so they are held raw:
// deep proxies over thousands of messages would cost more than they give.
class MessagesStore {
  byChannel = $state.raw<Record<string, Message[]>>({});
  hasMore = $state.raw<Record<string, boolean>>({});
}

export const messagesStore = new MessagesStore();

function put(ch: string, messages: Message[], hasMore?: boolean): void {
  messagesStore.byChannel = { ...messagesStore.byChannel, [ch]: messages };
  if (hasMore !== undefined) messagesStore.hasMore = { ...messagesStore.hasMore, [ch]: hasMore };
}

function drop(ch: string): void {
  const { [ch]: _messages, ...byChannel } = messagesStore.byChannel;
  const { [ch]: _more, ...hasMore } = messagesStore.hasMore;
  messagesStore.byChannel = byChannel;
  messagesStore.hasMore = hasMore;
}

export const MESSAGE_CAP = 1000;
/** The cap of a channel the user has scrolled back in. */
export const MESSAGE_CAP_EXTENDED = 3000;
export const CHANNELS_KEPT = 12;

/** Channel ids, least recently changed first. */
let recent: string[] = [];
/** The channel on screen: never dropped to make room. */
let kept: string | null = null;

/** Names the channel on screen (the navigation sets it as the user moves). */
export function keepChannel(ch: string | null): void {
  kept = ch;
}

/** Oldest first. */
export const byTime = (a: Message, b: Message) => a.timestampMs - b.timestampMs;

export function dropChannelMessages(ch: string): void {
  drop(ch);
  recent = recent.filter((id) => id !== ch);
}

function touch(ch: string): void {
  recent = recent.filter((id) => id !== ch);
  recent.push(ch);
  while (recent.length > CHANNELS_KEPT) {
    const oldest = recent.shift() as string;
    if (oldest === kept) {
      recent.push(oldest);
      continue;
    }
    drop(oldest);
  }
}

/**
 * Shows a channel's newest page in its list. A channel window asks for it
 * from its HTML, before anything else of the page (src/asksEarly.ts), and
 * the list takes that answer here (shell/ahead); it was asked before the
 * window listened for the channel's events, so what came or went in between
 * reached neither: once it shows (the window listens by then) the page is
 * asked once more and merged in.
 */
export async function showNewestPage(ns: string, ch: string): Promise<void> {
  const asked = askNewestPage(ns, ch);
  const early = answeredAhead(asked);
  const shown = await asked;
  setChannelPage(ch, shown, PAGE);
  if (!early) return;
  askNewestPage(ns, ch).then(
    (fresh) => mergeNewestPage(ch, shown, fresh, PAGE),
    // The list shows what it had; the events keep it current from here.
    (failure) => console.error('listMessages', failure),
  );
}

/**
 * Merges a fresh newest page into a list that was set to `shown`: messages
 * new to it go in as arrivals, and so do changed ones no event has replaced
 * since; those of `shown` within the fresh page's span that it lacks were
 * deleted. A row an event removed stays removed. Nothing changes hands when
 * nothing changed, so nothing moves on screen.
 */
export function mergeNewestPage(ch: string, shown: Message[], fresh: Message[], limit: number): void {
  const freshIds = new Set(fresh.map((m) => m.id));
  const full = fresh.length >= limit;
  // A full page that reaches none of the shown rows would leave a hole between them.
  if (full && shown.length > 0 && !shown.some((m) => freshIds.has(m.id))) {
    setChannelPage(ch, fresh, limit);
    return;
  }
  const wasShown = new Map(shown.map((m) => [m.id, m]));
  const listed = new Map((messagesStore.byChannel[ch] ?? []).map((m) => [m.id, m]));
  const changed = fresh.filter((m) => {
    const known = listed.get(m.id);
    if (!known) return !wasShown.has(m.id);
    return known === wasShown.get(m.id) && JSON.stringify(known) !== JSON.stringify(m);
  });
  // Ties at the page's oldest time may fall either side of its limit: only rows strictly inside are judged.
  const since = full ? Math.min(...fresh.map((m) => m.timestampMs)) : -Infinity;
  const gone = new Set(shown.filter((m) => !freshIds.has(m.id) && m.timestampMs > since && listed.has(m.id)).map((m) => m.id));
  if (gone.size > 0) put(ch, (messagesStore.byChannel[ch] ?? []).filter((m) => !gone.has(m.id)));
  if (changed.length > 0) addMessages(changed);
}

/** The newest page of a channel. */
export function setChannelPage(ch: string, page: Message[], limit: number): void {
  settleEchoes(page);
  put(ch, [...page].sort(byTime), page.length >= limit);
  touch(ch);
}

/** An older page, placed before what is loaded. */
export function prependOlderPage(ch: string, page: Message[], limit: number): void {
  const listed = messagesStore.byChannel[ch] ?? [];
  const ids = new Set(listed.map((m) => m.id));
  const merged = [...page.filter((m) => !ids.has(m.id)), ...listed].sort(byTime);
  put(ch, merged.slice(0, MESSAGE_CAP_EXTENDED), page.length >= limit);
  touch(ch);
}

/** Live arrivals, in batches: replace known ids in place, append the rest. */
export function addMessages(list: Message[]): void {
  settleEchoes(list);
  const byChannel = new Map<string, Message[]>();
  for (const message of list) {
    const group = byChannel.get(message.channelId) ?? [];
    group.push(message);
    byChannel.set(message.channelId, group);
  }
  for (const [ch, arrivals] of byChannel) {
    const messages = [...(messagesStore.byChannel[ch] ?? [])];
    const previousLength = messages.length;
    const index = new Map(messages.map((m, i) => [m.id, i]));
    let unordered = false;
    for (const message of arrivals) {
      const at = index.get(message.id);
      if (at !== undefined) {
        messages[at] = message;
        continue;
      }
      const last = messages[messages.length - 1];
      if (last && message.timestampMs < last.timestampMs) unordered = true;
      index.set(message.id, messages.length);
      messages.push(message);
    }
    if (unordered) messages.sort(byTime);
    const cap = previousLength > MESSAGE_CAP ? MESSAGE_CAP_EXTENDED : MESSAGE_CAP;
    if (messages.length > cap) {
      put(ch, messages.sort(byTime).slice(messages.length - cap), true);
    } else {
      put(ch, messages);
    }
    touch(ch);
  }
}

export function removeMessage(ch: string, id: string): void {
  const messages = messagesStore.byChannel[ch];
  if (messages) put(ch, messages.filter((m) => m.id !== id));
}

export function oldestMessage(ch: string): Message | null {
  return messagesStore.byChannel[ch]?.[0] ?? null;
}

/** Whether the channel's loaded list holds the message. */
export function isLoaded(ch: string, id: string): boolean {
  return messagesStore.byChannel[ch]?.some((m) => m.id === id) ?? false;
}
