// Link embeds: which links get a card under the message (video and social
// services, picture and video files), the address its frame loads, and the
// heights that post frames report.

export type EmbedKind = 'youtube' | 'x' | 'instagram' | 'image' | 'video';

export interface EmbedPreview {
  url: string;
  kind: EmbedKind;
  provider: string;
  detail: string;
  loadsFrom: string;
  embedUrl?: string;
  aspect?: number;
  height?: number;
}

// The services' hosts are ours to choose; their paths and queries are fixed.
const YOUTUBE_SHORT = 'youtu.be';
const YOUTUBE_HOSTS = ['youtube.com', 'youtube-nocookie.com', 'music.youtube.com'];
const YOUTUBE_EMBED_HOST = 'www.youtube-nocookie.com';
const X_HOSTS = ['x.com', 'twitter.com'];
export const X_EMBED_HOST = 'platform.twitter.com';
const INSTAGRAM_HOST = 'instagram.com';
export const INSTAGRAM_EMBED_HOST = 'www.instagram.com';
/** The origins whose frames may report their height. */
export const POST_ORIGINS = [`https://${X_EMBED_HOST}`, `https://${INSTAGRAM_EMBED_HOST}`];
/** Every origin an embed frame loads from. */
export const FRAME_ORIGINS = [`https://${YOUTUBE_EMBED_HOST}`, ...POST_ORIGINS];

export const POST_HEIGHT_MIN = 160;
export const POST_HEIGHT_MAX = 1200;

const IMAGE_ENDINGS = ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.avif', '.bmp', '.svg'];
const VIDEO_ENDINGS = ['.mp4', '.webm', '.ogv', '.mov', '.m4v'];
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const POST_ID = /^[A-Za-z0-9_-]+$/;

function ipv4(host: string): number[] | null {
  const parts = host.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p))) return null;
  const bytes = parts.map(Number);
  return bytes.every((b) => b <= 255) ? bytes : null;
}

function privateIpv4([a, b]: number[]): boolean {
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168)
  );
}

function privateIpv6(host: string): boolean {
  const address = host.replace(/^\[|\]$/g, '').toLowerCase();
  if (address === '::1' || address === '::') return true;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(address);
  if (mapped) {
    const bytes = ipv4(mapped[1]);
    return !bytes || privateIpv4(bytes);
  }
  const hex = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(address);
  if (hex) {
    const high = parseInt(hex[1], 16);
    return privateIpv4([high >> 8, high & 255]);
  }
  const first = parseInt(address.split(':')[0] || '0', 16);
  // fc00::/7 unique local, fe80::/10 link-local.
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80;
}

/**
 * Loopback, private, link-local and "localhost" hosts: a link to one never
 * embeds or loads by itself, or any sender could make this app call local
 * services.
 */
export function isPrivateHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, '');
  if (host === 'localhost' || host.endsWith('.localhost')) return true;
  if (host.startsWith('[') || host.includes(':')) return privateIpv6(host);
  const bytes = ipv4(host);
  return !!bytes && privateIpv4(bytes);
}

/** Seconds from "90", "1h2m3s", "2M", else 0. */
export function startSeconds(value: string | null): number {
  if (!value) return 0;
  if (/^\d+$/.test(value)) return Number(value);
  const form = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/i.exec(value);
  if (!form) return 0;
  const [, h, m, s] = form;
  return Number(h ?? 0) * 3600 + Number(m ?? 0) * 60 + Number(s ?? 0);
}

function youtube(url: URL, host: string, parts: string[]): EmbedPreview | null {
  let id: string | undefined;
  let short = false;
  if (host === YOUTUBE_SHORT) {
    id = parts[0];
  } else if (YOUTUBE_HOSTS.includes(host)) {
    if (parts[0] === 'watch') id = url.searchParams.get('v') ?? undefined;
    else if (['shorts', 'embed', 'live', 'v'].includes(parts[0])) id = parts[1];
    short = parts[0] === 'shorts';
  } else {
    return null;
  }
  if (!id || !VIDEO_ID.test(id)) return null;
  const start = startSeconds(url.searchParams.get('t') ?? url.searchParams.get('start'));
  return {
    url: url.href,
    kind: 'youtube',
    provider: 'YouTube',
    detail: short ? 'Short' : `Video · ${id}`,
    loadsFrom: YOUTUBE_EMBED_HOST,
    embedUrl: `https://${YOUTUBE_EMBED_HOST}/embed/${id}?autoplay=1&rel=0${start > 0 ? `&start=${start}` : ''}`,
    aspect: short ? 9 / 16 : 16 / 9,
  };
}

function xPost(url: URL, host: string, parts: string[]): EmbedPreview | null {
  if (!X_HOSTS.includes(host) || parts.length < 3 || !['status', 'statuses'].includes(parts[1])) return null;
  const id = /^\d+/.exec(parts[2])?.[0];
  if (!id) return null;
  return {
    url: url.href,
    kind: 'x',
    provider: 'X',
    detail: `Post by @${parts[0]}`,
    loadsFrom: X_EMBED_HOST,
    embedUrl: `https://${X_EMBED_HOST}/embed/Tweet.html?dnt=true&id=${id}`,
    height: 420,
  };
}

function instagram(url: URL, host: string, parts: string[]): EmbedPreview | null {
  if (host !== INSTAGRAM_HOST) return null;
  const at = parts.findIndex((p) => ['p', 'reel', 'reels', 'tv'].includes(p));
  const id = parts[at + 1];
  if (at < 0 || !id || !POST_ID.test(id)) return null;
  const kind = parts[at] === 'reels' ? 'reel' : parts[at];
  return {
    url: url.href,
    kind: 'instagram',
    provider: 'Instagram',
    detail: kind === 'p' ? 'Post' : kind === 'tv' ? 'IGTV' : 'Reel',
    loadsFrom: INSTAGRAM_HOST,
    embedUrl: `https://${INSTAGRAM_EMBED_HOST}/${kind}/${id}/embed/captioned/`,
    height: 560,
  };
}

function decoded(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    // Not valid percent-encoding: show it as written.
    return part;
  }
}

function mediaFile(url: URL, parts: string[]): EmbedPreview | null {
  const path = url.pathname.toLowerCase();
  const kind = IMAGE_ENDINGS.some((e) => path.endsWith(e)) ? 'image' : VIDEO_ENDINGS.some((e) => path.endsWith(e)) ? 'video' : null;
  if (!kind) return null;
  return {
    url: url.href,
    kind,
    provider: kind === 'image' ? 'Image' : 'Video',
    detail: parts.length > 0 ? decoded(parts[parts.length - 1]) : url.pathname,
    loadsFrom: url.hostname,
  };
}

export function recognizeEmbed(link: string): EmbedPreview | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (isPrivateHost(url.hostname)) return null;
  const host = url.hostname.toLowerCase().replace(/^(www\.|m\.|mobile\.)/, '');
  const parts = url.pathname.split('/').filter(Boolean);
  return youtube(url, host, parts) ?? xPost(url, host, parts) ?? instagram(url, host, parts) ?? mediaFile(url, parts);
}

/** The address a card's frame loads. */
export function embedFrameSrc(preview: EmbedPreview, theme: 'light' | 'dark', autoplay: boolean): string {
  const address = preview.embedUrl ?? '';
  if (preview.kind === 'x') return `${address}&theme=${theme}`;
  if (preview.kind === 'youtube') {
    try {
      const url = new URL(address);
      url.searchParams.set('autoplay', autoplay ? '1' : '0');
      return url.href;
    } catch {
      return address;
    }
  }
  return address;
}

/** The height a post frame reports in a window message, held to its bounds; null for other messages. */
export function postHeight(data: unknown): number | null {
  let value = data;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  let height: unknown = null;
  const twitter = record['twttr.embed'] as Record<string, unknown> | undefined;
  if (twitter && typeof twitter === 'object' && twitter.method === 'twttr.private.resize') {
    const params = twitter.params;
    height = Array.isArray(params) ? (params[0] as Record<string, unknown> | undefined)?.height : null;
  } else if (record.type === 'MEASURE') {
    height = Number((record.details as Record<string, unknown> | undefined)?.height);
  }
  if (typeof height !== 'number' || !Number.isFinite(height)) return null;
  return Math.min(POST_HEIGHT_MAX, Math.max(POST_HEIGHT_MIN, Math.round(height)));
}
