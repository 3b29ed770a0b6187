// Avatar pictures by hash, as data URLs, shared by every view of the window
// and bounded in total size (least recently shown go first).

import { api } from './api';

export const AVATAR_CACHE_LIMIT = 33_554_432;

export const avatarCache = $state({
  /** Hash to data URL, or null when the picture is known to be unavailable. */
  urls: {} as Record<string, string | null>,
});

const requested = new Set<string>();
/** Hashes with a stored entry, least recently used first. */
let order: string[] = [];

function touch(hash: string): void {
  order = order.filter((h) => h !== hash);
  order.push(hash);
}

function trim(): void {
  let total = 0;
  for (const url of Object.values(avatarCache.urls)) total += url?.length ?? 0;
  while (total > AVATAR_CACHE_LIMIT && order.length > 0) {
    const oldest = order.shift() as string;
    total -= avatarCache.urls[oldest]?.length ?? 0;
    delete avatarCache.urls[oldest];
    requested.delete(oldest);
  }
}

export function avatarUrl(hash: string | null | undefined): string | null {
  if (!hash) return null;
  const url = avatarCache.urls[hash];
  if (url === undefined) return null;
  touch(hash);
  return url;
}

export async function requestAvatar(hash: string | null | undefined, fromNodeId?: string | null, mime?: string | null): Promise<void> {
  if (!hash || requested.has(hash)) return;
  requested.add(hash);
  try {
    const url = await api.getAvatarDataUrl(hash, fromNodeId, mime);
    avatarCache.urls[hash] = url;
    if (url === null) {
      // Not there yet: a later request may find it.
      requested.delete(hash);
    } else {
      touch(hash);
      trim();
    }
  } catch {
    requested.delete(hash);
  }
}

/** An image element could not show the picture: do not ask for it again. */
export function markAvatarBroken(hash: string): void {
  avatarCache.urls[hash] = null;
  touch(hash);
}

/** Forgets everything (a test's fresh start, or an account switch). */
export function resetAvatarCache(): void {
  avatarCache.urls = {};
  requested.clear();
  order = [];
}
