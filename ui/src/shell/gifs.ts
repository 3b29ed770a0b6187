// The GIF service (KLIPY, with the user's own key): search and trending
// requests, reading its answers into results, and downloading a picked GIF
// within the size limit. Request addresses carry the key: never log them.

export const KLIPY_ORIGIN = 'https://api.klipy.com';
/** The service answers searches from its API host and serves GIFs from its media hosts. */
export const KLIPY_MEDIA_ORIGINS = ['https://*.klipy.com'];
export const GIF_LIMIT_BYTES = 12_582_912;
export const GIF_PAGE_SIZE = 24;
export const GIF_SEARCH_DELAY_MS = 500;
const BASE64_PIECE = 32_768;

export const NO_KEY_TEXT = 'This build has no GIF key. Add a KLIPY key in Settings to search.';
export const TOO_LARGE_TEXT = 'That GIF is too large to post.';

export interface GifResult {
  id: string;
  title: string;
  thumbnail: string;
  url: string;
  bytes: number;
}

export interface PickedGif {
  filename: string;
  dataBase64: string;
  previewUrl: string;
}

export function gifRequestUrl(key: string, query: string): string {
  const base = `${KLIPY_ORIGIN}/api/v1/${encodeURIComponent(key)}/gifs/`;
  return query ? `${base}search?per_page=${GIF_PAGE_SIZE}&q=${encodeURIComponent(query)}` : `${base}trending?per_page=${GIF_PAGE_SIZE}`;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The failure text of an answer, or null when it is a success. */
export function gifFailure(status: number, body: unknown): string | null {
  const ok = status >= 200 && status < 300;
  if (ok && !(isObject(body) && body.result === false)) return null;
  if (status === 401 || status === 403) return 'KLIPY rejected that API key. Check it in Settings.';
  if (status === 429) return 'KLIPY is rate limiting this key. A test key allows 100 searches an hour.';
  if (isObject(body) && typeof body.message === 'string' && body.message) return body.message;
  return `KLIPY returned ${status}.`;
}

interface Rendition {
  url: string;
  width: number;
  bytes: number;
}

const asNumber = (value: unknown): number => {
  const n = Number(value);
  return value !== undefined && value !== null && Number.isFinite(n) ? n : 0;
};

function renditions(node: unknown, into: Rendition[]): void {
  if (Array.isArray(node)) {
    for (const entry of node) renditions(entry, into);
    return;
  }
  if (!isObject(node)) return;
  if (typeof node.url === 'string' && /^https?:/.test(node.url)) {
    into.push({ url: node.url, width: asNumber(node.width), bytes: asNumber(node.size ?? node.filesize) });
  }
  for (const value of Object.values(node)) if (typeof value === 'object') renditions(value, into);
}

const GIF_URL = /\.gif(\?.*)?$/i;

/** The offered results of an answer: GIF renditions only, none above the size limit. */
export function gifResults(body: unknown): GifResult[] {
  const data = isObject(body) ? body.data : undefined;
  const items = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.data) ? data.data : [];
  const results: GifResult[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    const found: Rendition[] = [];
    renditions(item.file ?? item.files ?? item, found);
    const gifs = found.filter((r) => GIF_URL.test(r.url)).sort((a, b) => a.width - b.width);
    if (gifs.length === 0) continue;
    const smallest = gifs[0];
    const largest = gifs[gifs.length - 1];
    const text = (value: unknown) => (typeof value === 'string' && value ? value : typeof value === 'number' ? String(value) : '');
    results.push({
      id: text(item.id) || text(item.slug) || largest.url,
      title: text(item.title) || text(item.slug) || 'GIF',
      thumbnail: smallest.url,
      url: largest.url,
      bytes: largest.bytes,
    });
  }
  return results.filter((r) => r.bytes <= GIF_LIMIT_BYTES);
}

/** Trending (empty query) or search results; rejects with the text the panel shows. */
export async function searchGifs(key: string, query: string): Promise<GifResult[]> {
  const response = await fetch(gifRequestUrl(key, query));
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    // Not JSON: judged by the status alone.
  }
  const failure = gifFailure(response.status, body);
  if (failure) throw new Error(failure);
  return gifResults(body);
}

/** The GIF's bytes; fails as soon as the announced or received size passes the limit. */
export async function downloadGif(url: string, limit = GIF_LIMIT_BYTES): Promise<Uint8Array> {
  const controller = new AbortController();
  const response = await fetch(url, { signal: controller.signal });
  if (!response.ok) throw new Error(`Could not download that GIF (${response.status}).`);
  const announced = Number(response.headers.get('content-length'));
  const tooLarge = () => {
    controller.abort();
    return new Error(TOO_LARGE_TEXT);
  };
  if (Number.isFinite(announced) && announced > limit) throw tooLarge();
  if (!response.body) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length > limit) throw new Error(TOO_LARGE_TEXT);
    return bytes;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.length;
    if (received > limit) {
      await reader.cancel().catch(() => {});
      throw tooLarge();
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

/** Standard base64, built in pieces so large GIFs do not overflow the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_PIECE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_PIECE));
  }
  return btoa(binary);
}
