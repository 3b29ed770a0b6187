// Short texts made from messages: the excerpt of an answered message and the
// names behind a reaction.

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
