// Emoji in message text: finding them, telling a text that is nothing but a
// few emoji (drawn large), and the animated pictures of the emoji-image
// service, cached in the page's own database.

export interface EmojiPiece {
  text: string;
  isEmoji: boolean;
}

/** The animated-emoji service; its paths are fixed, its host is ours to choose. */
export const EMOJI_IMAGE_ORIGIN = 'https://fonts.gstatic.com';
const DATABASE = 'quor-animated-emoji';
const STORE = 'assets';
export const MOST_LARGE_EMOJI = 5;

function buildPattern(): RegExp | null {
  // The Unicode-sets flag is newer than some engines the page runs in.
  for (const [source, flags] of [
    ['\\p{RGI_Emoji}', 'gv'],
    ['\\p{Extended_Pictographic}(?:\\uFE0F|\\p{Emoji_Modifier})?(?:\\u200D\\p{Extended_Pictographic}(?:\\uFE0F|\\p{Emoji_Modifier})?)*', 'gu'],
  ]) {
    try {
      return new RegExp(source, flags);
    } catch {
      // Try the next form.
    }
  }
  return null;
}

// The full emoji pattern costs a few hundred milliseconds to build and run
// the first time, and tens of microseconds a text after that: it is built on
// the first text that needs it, and runs only over the stretches made of
// emoji characters. An emoji is made of nothing else, so it never reaches
// past such a stretch, and a stretch of ASCII alone (digits, "#", "*") holds
// none: a keycap needs U+20E3. A stretch of emoji drawn as pictures that are
// not parts of sequences (no joiner, selector, skin tone or flag letter) is
// one emoji per character, as the full pattern would find.
let pattern: RegExp | null | undefined;
const EMOJI_CHARACTERS = /[\p{Emoji}\p{Emoji_Component}]+/gu;
const BEYOND_ASCII = /[^\0-\x7f]/;
const SINGLE_EMOJI_ONLY = /^(?:(?!\p{Emoji_Component})\p{Emoji_Presentation})+$/u;

function splitStretch(stretch: string, pieces: EmojiPiece[]): void {
  if (SINGLE_EMOJI_ONLY.test(stretch)) {
    for (const emoji of stretch) pieces.push({ text: emoji, isEmoji: true });
    return;
  }
  pattern ??= buildPattern();
  let cursor = 0;
  if (pattern) {
    for (const match of stretch.matchAll(pattern)) {
      const start = match.index ?? 0;
      if (start > cursor) pieces.push({ text: stretch.slice(cursor, start), isEmoji: false });
      pieces.push({ text: match[0], isEmoji: true });
      cursor = start + match[0].length;
    }
  }
  if (cursor < stretch.length) pieces.push({ text: stretch.slice(cursor), isEmoji: false });
}

export function splitEmoji(text: string): EmojiPiece[] {
  if (!BEYOND_ASCII.test(text)) return text ? [{ text, isEmoji: false }] : [];
  const pieces: EmojiPiece[] = [];
  let cursor = 0;
  for (const match of text.matchAll(EMOJI_CHARACTERS)) {
    const start = match.index ?? 0;
    if (!BEYOND_ASCII.test(match[0])) continue;
    if (start > cursor) pieces.push({ text: text.slice(cursor, start), isEmoji: false });
    splitStretch(match[0], pieces);
    cursor = start + match[0].length;
  }
  if (cursor < text.length) pieces.push({ text: text.slice(cursor), isEmoji: false });
  // Neighbouring plain pieces (around a stretch that held no emoji) read as one.
  return pieces.reduce<EmojiPiece[]>((joined, piece) => {
    const last = joined[joined.length - 1];
    if (last && !last.isEmoji && !piece.isEmoji) last.text += piece.text;
    else joined.push(piece);
    return joined;
  }, []);
}

/** The emoji of a text made of one to five emoji and white space only, else null. */
export function emojiOnly(text: string): string[] | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const emoji: string[] = [];
  for (const piece of splitEmoji(trimmed)) {
    if (piece.isEmoji) emoji.push(piece.text);
    else if (piece.text.trim()) return null;
  }
  return emoji.length >= 1 && emoji.length <= MOST_LARGE_EMOJI ? emoji : null;
}

/** Code points in lower-case hex, at least four digits each, joined by "_". */
export function emojiAssetName(emoji: string): string {
  return Array.from(emoji, (ch) => (ch.codePointAt(0) ?? 0).toString(16).padStart(4, '0')).join('_');
}

export const animatedEmojiUrl = (emoji: string): string =>
  `${EMOJI_IMAGE_ORIGIN}/s/e/notoemoji/latest/${emojiAssetName(emoji)}/512.webp`;

// The cache database, opened once per page; null when it cannot be had.
let database: Promise<IDBDatabase | null> | null = null;

function openDatabase(): Promise<IDBDatabase | null> {
  database ??= new Promise((resolve) => {
    try {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return database;
}

/** A cached answer: a Blob, null (the service has none) or undefined (not cached). */
function cached(db: IDBDatabase, key: string): Promise<Blob | null | undefined> {
  return new Promise((resolve) => {
    try {
      const request = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
      request.onsuccess = () => resolve(request.result as Blob | null | undefined);
      request.onerror = () => resolve(undefined);
    } catch {
      resolve(undefined);
    }
  });
}

function remember(db: IDBDatabase, key: string, value: Blob | null): Promise<void> {
  return new Promise((resolve) => {
    try {
      const transaction = db.transaction(STORE, 'readwrite');
      transaction.objectStore(STORE).put(value, key);
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => resolve();
      transaction.onabort = () => resolve();
    } catch {
      resolve();
    }
  });
}

interface Answer {
  blob: Blob | null;
  final: boolean;
}

async function fetchAnimated(emoji: string): Promise<Answer> {
  const key = emojiAssetName(emoji);
  const db = await openDatabase();
  if (db) {
    const hit = await cached(db, key);
    if (hit !== undefined) return { blob: hit, final: true };
  }
  let response: Response;
  try {
    response = await fetch(animatedEmojiUrl(emoji));
  } catch {
    return { blob: null, final: false };
  }
  if (response.status === 404) {
    if (db) await remember(db, key, null);
    return { blob: null, final: true };
  }
  if (!response.ok) return { blob: null, final: false };
  const blob = await response.blob();
  if (db) await remember(db, key, blob);
  return { blob, final: true };
}

const answers = new Map<string, Blob | null>();
const inFlight = new Map<string, Promise<Blob | null>>();

/** The animated picture of an emoji, or null when there is none (now). */
export function animatedEmojiBlob(emoji: string): Promise<Blob | null> {
  if (answers.has(emoji)) return Promise.resolve(answers.get(emoji) ?? null);
  const running = inFlight.get(emoji);
  if (running) return running;
  const request = fetchAnimated(emoji)
    .then(({ blob, final }) => {
      if (final) answers.set(emoji, blob);
      return blob;
    })
    .catch(() => null)
    .finally(() => inFlight.delete(emoji));
  inFlight.set(emoji, request);
  return request;
}
