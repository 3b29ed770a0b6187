// The words and lists of the friend views that follow from data alone.

import type { DiscoveredServer, Friend } from '../../shell/records';

export const STATUS_LABELS: Record<string, string> = { online: 'Online', away: 'Away', busy: 'Busy' };
export const STATUSES = ['online', 'away', 'busy'] as const;
/** What each status means, under its name in the own card's menu. */
export const STATUS_DETAILS: Record<(typeof STATUSES)[number], string> = {
  online: 'Available',
  away: 'Set automatically after 30 minutes',
  busy: 'Here, but do not interrupt',
};

export const statusLabel = (status: string | null | undefined): string => STATUS_LABELS[status ?? 'online'] ?? STATUS_LABELS.online;

/**
 * The line under a friend's name: the status while online, else when they
 * were last seen. `lastSeen` is asked only for a friend who is offline, so a
 * row of someone online does not follow the last-seen times.
 */
export function presenceLine(friend: Pick<Friend, 'accountId' | 'online' | 'status'>, lastSeen: (accountId: string) => string): string {
  if (friend.online) return statusLabel(friend.status);
  return lastSeen(friend.accountId) || 'Offline';
}

/** Who a discovered server was found through. */
export function discoveryLine(server: Pick<DiscoveredServer, 'through' | 'throughFriends'>): string {
  const [a, b, ...rest] = server.through;
  let who: string;
  if (b === undefined) who = `${a ?? 'Somebody'} is in this`;
  else if (rest.length === 0) who = `${a} and ${b} are in this`;
  else who = `${a}, ${b} and ${rest.length} more are in this`;
  return server.throughFriends ? who : `${who} — through a friend of a friend`;
}

export interface FriendList {
  /** Every friend the search matches: the section's count. */
  filtered: Friend[];
  online: Friend[];
  shown: Friend[];
  /** What the list says when it shows nobody, or '' when it shows somebody. */
  empty: string;
}

/** The friends window's list: the search first, then the online-only filter. */
export function friendList(friends: Friend[], search: string, onlineOnly: boolean): FriendList {
  const needle = search.trim().toLowerCase();
  const filtered = needle
    ? friends.filter((f) => f.username.toLowerCase().includes(needle) || (f.fullName ?? '').toLowerCase().includes(needle))
    : friends;
  const online: Friend[] = [];
  const offline: Friend[] = [];
  for (const f of filtered) (f.online ? online : offline).push(f);
  const shown = onlineOnly ? online : online.concat(offline);
  let empty = '';
  if (friends.length === 0) empty = 'No friends yet. The add button above takes a code, and gives you yours to hand over.';
  else if (shown.length === 0) empty = needle ? 'Nobody here by that name.' : 'Nobody you know is online right now.';
  return { filtered, online, shown, empty };
}

/** An unread count as a badge shows it. */
export const unreadBadge = (count: number): string => (count > 99 ? '99+' : String(count));

/**
 * The people in a server's live rooms, plus the user once when their call is
 * in this server on a channel that is not one of those rooms.
 */
export function liveCount(rooms: { id: string; participants?: unknown }[], callChannel: string | null): number {
  const inRooms = rooms.reduce((n, room) => n + (Array.isArray(room.participants) ? room.participants.length : 0), 0);
  const callElsewhere = callChannel !== null && !rooms.some((room) => room.id === callChannel);
  return inRooms + (callElsewhere ? 1 : 0);
}

export const livePillTitle = (n: number): string => `${n} ${n === 1 ? 'person' : 'people'} in a live channel here`;
