// The words the rooms-and-people column puts on servers, channels and
// friends: counts, how a server is syncing, and a conversation's last line.

import type { Message, Server } from '../../shell/records';

/** Counts in badges stop growing at two digits. */
export const tally = (n: number): string => (n > 99 ? '99+' : String(n));

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

export function syncText(server: Pick<Server, 'host'>, peers: number): string {
  const syncing = peers === 0 ? 'No peers connected — not syncing with anyone right now' : `Syncing with ${plural(peers, 'peer', 'peers')}`;
  return server.host ? `${syncing} · hosted on ${server.host.address}` : syncing;
}

export function crestLabel(server: Pick<Server, 'name' | 'host'>, mentions: number, unread: number, peers: number): string {
  const state =
    mentions > 0 ? `${plural(mentions, 'mention', 'mentions')} for you` : unread > 0 ? `${unread} unread` : 'all caught up';
  return `${server.name}, ${state}. ${syncText(server, peers)}`;
}

/** The line under a friend's name: what was said last, and by whom. */
export function previewLine(message: Message | undefined, mine: boolean): string {
  if (!message) return '';
  let text: string;
  if (message.kind === 'invite' || message.invite) text = 'sent an invitation';
  else text = (message.text ?? '').replace(/\s+/g, ' ').trim() || message.attachments?.[0]?.filename || '';
  if (!text) return '';
  return mine ? `You: ${text}` : text;
}

/** A server peek's first fact: what waits for the user there, or null when nothing does. */
export function peekWaiting(mentions: number, unread: number): { count: string; text: string; more: string } | null {
  if (mentions > 0) {
    return {
      count: tally(mentions),
      text: mentions === 1 ? 'mention or reply for you' : 'mentions or replies for you',
      more: unread > mentions ? `and ${unread - mentions} more unread` : '',
    };
  }
  if (unread > 0) return { count: tally(unread), text: unread === 1 ? 'unread message' : 'unread messages', more: '' };
  return null;
}
