// Texts made from messages: the pieces a message text is drawn in, the
// excerpt of an answered message and the names behind a reaction.

import { splitEmoji } from './emoji';
import { splitLinks } from './links';
import { splitMentions } from './mentions';
import type { Mention } from './records';

export type TextPart = { kind: 'link' | 'emoji' | 'text'; text: string } | { kind: 'mention'; text: string; mine: boolean };

/** A message text as links, mentions (marked when they name `myAccountId`), emoji and plain runs, in order. */
export function textParts(text: string, mentions: readonly Mention[] | null | undefined, myAccountId: string | null | undefined): TextPart[] {
  const out: TextPart[] = [];
  for (const piece of splitLinks(text)) {
    if (piece.isLink) {
      out.push({ kind: 'link', text: piece.text });
      continue;
    }
    for (const segment of splitMentions(piece.text, mentions)) {
      if (segment.kind === 'mention') out.push({ kind: 'mention', text: segment.text, mine: segment.mention.accountId === myAccountId });
      else for (const part of splitEmoji(segment.text)) out.push({ kind: part.isEmoji ? 'emoji' : 'text', text: part.text });
    }
  }
  return out;
}

/** The text when it is nothing but words, drawn as a bare text; null when it holds a link, a mention or an emoji. */
export function plainText(parts: readonly TextPart[]): string | null {
  if (parts.length === 0) return '';
  return parts.length === 1 && parts[0].kind === 'text' ? parts[0].text : null;
}

/** Longer texts are cut to this many code points and "…". */
export const EXCERPT_LIMIT = 120;

/** The text trimmed with white space runs made one blank, cut to 119 code points + "…" when longer than 120. */
export function excerpt(text: string): string {
  const flat = text.trim().replace(/\s+/g, ' ');
  // Code points, so a cut never falls inside a surrogate pair.
  const points = Array.from(flat);
  if (points.length <= EXCERPT_LIMIT) return flat;
  return `${points.slice(0, EXCERPT_LIMIT - 1).join('')}…`;
}

/** "A, B, C" for up to three names; "A, B, C and N more" beyond. */
export function namesList(names: readonly string[]): string {
  if (names.length <= 3) return names.join(', ');
  return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
}

/** A reaction pill's title: "{emoji} — {names}". */
export const reactionTitle = (emoji: string, names: readonly string[]): string => `${emoji} — ${namesList(names)}`;
