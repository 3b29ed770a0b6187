// Mentions: "@" followed by a member's name, found, offered, inserted and
// split out of message text the same way everywhere.

import type { Mention, Message } from './records';

const WORD = /[\p{L}\p{N}_]/u;

/** The code point that ends just before `index`, or '' at the start. */
function charBefore(text: string, index: number): string {
  if (index <= 0) return '';
  const low = text.charCodeAt(index - 1);
  if (low >= 0xdc00 && low <= 0xdfff && index >= 2) return text.slice(index - 2, index);
  return text.charAt(index - 1);
}

function charAt(text: string, index: number): string {
  const code = text.codePointAt(index);
  return code === undefined ? '' : String.fromCodePoint(code);
}

const isWord = (char: string): boolean => char !== '' && WORD.test(char);

/** Where "@" + name stands in the text as a whole mention. */
export function findMentions(text: string, name: string): number[] {
  const needle = `@${name}`;
  const hits: number[] = [];
  if (!name) return hits;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
    if (!isWord(charBefore(text, at)) && !isWord(charAt(text, at + needle.length))) hits.push(at);
  }
  return hits;
}

export const hasMention = (text: string, name: string): boolean => findMentions(text, name).length > 0;

const MAX_QUERY = 32;

/** The mention being typed before the caret: where its "@" is and what follows. */
export function mentionQuery(text: string, caret: number): { at: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0 || isWord(charBefore(before, at))) return null;
  const query = before.slice(at + 1);
  if (query.length > MAX_QUERY || /[\r\n]/.test(query) || /^\s/.test(query)) return null;
  return { at, query };
}

// One collator for every comparison: far cheaper than localeCompare per pair.
// Made at the first comparison: making it loads the locale's collation data,
// which a window's first screen does not need.
let collator: Intl.Collator | undefined;
const byName = (a: string, b: string) => (collator ??= new Intl.Collator()).compare(a, b);

export interface MentionCandidate {
  accountId: string;
  username: string;
  fullName?: string | null;
}

/** Members to offer for a query, best first: username, full name, then any word. */
export function rankMentionCandidates<T extends MentionCandidate>(
  members: readonly T[],
  query: string,
  myAccountId: string | null | undefined,
  limit = 8,
): T[] {
  const q = query.toLowerCase();
  const taken = new Set<string>();
  const ranked: { member: T; rank: number }[] = [];
  for (const member of members) {
    if (member.accountId === myAccountId || taken.has(member.accountId)) continue;
    const username = (member.username ?? '').toLowerCase();
    const fullName = (member.fullName ?? '').toLowerCase();
    const anyWord = () => `${username} ${fullName}`.split(/\s+/).some((w) => w !== '' && w.startsWith(q));
    const rank = username.startsWith(q) ? 0 : fullName.startsWith(q) ? 1 : anyWord() ? 2 : -1;
    if (rank < 0) continue;
    taken.add(member.accountId);
    ranked.push({ member, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank || byName(a.member.username, b.member.username));
  return ranked.slice(0, limit).map((entry) => entry.member);
}

/**
 * Replaces "@" + query (at `at`, else its last occurrence) with "@" + name and
 * one space; answers the new text and the caret after name and space.
 */
export function insertMention(text: string, query: string, name: string, at?: number): { text: string; caret: number } {
  const needle = `@${query}`;
  const start = at ?? text.lastIndexOf(needle);
  if (start < 0 || !text.startsWith(needle, start)) return { text, caret: text.length };
  const rest = text.slice(start + needle.length);
  const inserted = `@${name}${rest.startsWith(' ') ? '' : ' '}`;
  const caret = start + name.length + 2;
  return { text: text.slice(0, start) + inserted + rest, caret };
}

const MAX_MENTIONS = 20;

/** The mentions to send with a message: candidates named in the text, one per account. */
export function mentionsIn(candidates: readonly Mention[], text: string): Mention[] {
  const out: Mention[] = [];
  const seen = new Set<string>();
  for (const candidate of candidates) {
    if (out.length >= MAX_MENTIONS) break;
    if (seen.has(candidate.accountId) || !hasMention(text, candidate.name)) continue;
    seen.add(candidate.accountId);
    out.push(candidate);
  }
  return out;
}

export function mentionsMe(message: Pick<Message, 'text' | 'mentions'>, myAccountId: string | null | undefined): boolean {
  if (!myAccountId || !message.mentions) return false;
  const text = message.text ?? '';
  return message.mentions.some((m) => m.accountId === myAccountId && hasMention(text, m.name));
}

export type Segment = { kind: 'text'; text: string } | { kind: 'mention'; text: string; mention: Mention };

/** Splits text into plain runs and mention runs, longest mention first on a tie. */
export function splitMentions(text: string, mentions: readonly Mention[] | null | undefined): Segment[] {
  if (!mentions || mentions.length === 0) return [{ kind: 'text', text }];
  const hits: { start: number; end: number; mention: Mention }[] = [];
  for (const mention of mentions) {
    for (const start of findMentions(text, mention.name)) {
      hits.push({ start, end: start + 1 + mention.name.length, mention });
    }
  }
  hits.sort((a, b) => a.start - b.start || b.end - a.end);
  const segments: Segment[] = [];
  let cursor = 0;
  for (const hit of hits) {
    if (hit.start < cursor) continue;
    if (hit.start > cursor) segments.push({ kind: 'text', text: text.slice(cursor, hit.start) });
    segments.push({ kind: 'mention', text: text.slice(hit.start, hit.end), mention: hit.mention });
    cursor = hit.end;
  }
  if (cursor < text.length || segments.length === 0) segments.push({ kind: 'text', text: text.slice(cursor) });
  return segments;
}
