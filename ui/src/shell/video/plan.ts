// What to send: the quality tiers, how the upload budget picks a tier and a
// bit rate, the AV1 codec string for a size, and the texts that describe a
// profile. Pure functions, so the settings dialog can label its choices with
// the same numbers the encoder uses.

export type VideoSource = 'camera' | 'screen';
export type Tier = 'highest' | 'high' | 'balanced' | 'light';
export type TierChoice = Tier | 'auto';

export const TIERS: readonly Tier[] = ['highest', 'high', 'balanced', 'light'];
export const TIER_LABELS: Record<Tier, string> = { highest: 'Highest', high: 'High', balanced: 'Balanced', light: 'Light' };

export interface VideoProfile {
  width: number;
  height: number;
  fps: number;
  bitrate: number;
}

const PROFILES: Record<VideoSource, Record<Tier, VideoProfile>> = {
  camera: {
    highest: { width: 1920, height: 1080, fps: 30, bitrate: 3_000_000 },
    high: { width: 1280, height: 720, fps: 30, bitrate: 1_200_000 },
    balanced: { width: 960, height: 540, fps: 24, bitrate: 600_000 },
    light: { width: 640, height: 360, fps: 15, bitrate: 250_000 },
  },
  screen: {
    highest: { width: 3840, height: 2160, fps: 30, bitrate: 10_000_000 },
    high: { width: 1920, height: 1080, fps: 30, bitrate: 3_800_000 },
    balanced: { width: 1600, height: 900, fps: 30, bitrate: 2_300_000 },
    light: { width: 1280, height: 720, fps: 30, bitrate: 1_500_000 },
  },
};

/** Video gets this share of the upload; the rest is left to voice and messages. */
export const VIDEO_UPLOAD_SHARE = 0.7;
/** Kept back for each other participant's voice and overhead. */
export const RESERVE_PER_PEER = 64_000;
export const LOWEST_BITRATE = 150_000;
/** A tier is chosen only when its bit rate fits with this margin. */
export const TIER_HEADROOM = 0.75;
export const HIGHEST_BITRATE = 10_000_000;
export const KEY_FRAME_EVERY_US = 2_000_000;
export const MAX_ENCODER_QUEUE = 2;
export const MAX_WAITING_CHUNKS = 15;
/**
 * The largest chunk every peer receives whole: a direct peer reads at most
 * 2 MiB per chunk, the 11-byte frame header included. The native side
 * would still send a few bytes more, only for direct peers to drop them.
 */
export const MAX_CHUNK_BYTES = 2_097_152 - 11;
/** Smaller bit-rate changes are not worth a reconfiguration (and its key frame). */
export const RECONFIGURE_RATIO = 0.1;
export const DECODER_CODEC = 'av01.0.08M.08';

export interface VideoPrefs {
  camera: TierChoice;
  screen: TierChoice;
  screenFps: '30' | '60';
  uploadMbps: number | null;
  check: { camera: Tier; screen: Tier } | null;
}

export const DEFAULT_VIDEO_PREFS: VideoPrefs = { camera: 'auto', screen: 'auto', screenFps: '30', uploadMbps: null, check: null };

const isTier = (value: unknown): value is Tier => TIERS.includes(value as Tier);
const tierChoice = (value: unknown): TierChoice => (isTier(value) ? value : 'auto');

export function videoPrefsFromSettings(settings: Record<string, unknown>): VideoPrefs {
  const check = settings.videoCheck as { camera?: unknown; screen?: unknown } | null | undefined;
  const upload = settings.uploadMbps;
  return {
    camera: tierChoice(settings.cameraQuality),
    screen: tierChoice(settings.screenQuality),
    screenFps: settings.screenFps === '60' ? '60' : '30',
    uploadMbps: typeof upload === 'number' && Number.isFinite(upload) ? upload : null,
    check: check ? { camera: isTier(check.camera) ? check.camera : 'high', screen: isTier(check.screen) ? check.screen : 'high' } : null,
  };
}

export function uploadBudget(uploadMbps: number | null, peers: number, share: number): number | null {
  if (uploadMbps === null || !(uploadMbps > 0)) return null;
  const n = Math.max(1, Math.floor(peers));
  const each = ((uploadMbps * 1_000_000 * VIDEO_UPLOAD_SHARE - RESERVE_PER_PEER * n) / n) * share;
  return Math.max(LOWEST_BITRATE, Math.floor(each));
}

/** With both sources running the screen carries the detail, so it gets two thirds. */
export function sourceShare(source: VideoSource, otherRunning: boolean): number {
  if (!otherRunning) return 1;
  return source === 'screen' ? 2 / 3 : 1 / 3;
}

export function profileFor(source: VideoSource, tier: Tier, prefs: Pick<VideoPrefs, 'screenFps'>): VideoProfile {
  const row = PROFILES[source][tier];
  const fps = Number(prefs.screenFps);
  if (source !== 'screen' || fps === row.fps) return { ...row };
  const bitrate = Math.min(HIGHEST_BITRATE, Math.round(row.bitrate * (fps / row.fps) ** 0.6));
  return { ...row, fps, bitrate };
}

/** The profile table's own row, whatever frame rate the screen is set to. */
export const tableProfile = (source: VideoSource, tier: Tier): VideoProfile => ({ ...PROFILES[source][tier] });

export function chooseTier(source: VideoSource, prefs: VideoPrefs, budget: number | null): Tier {
  const preferred = prefs[source];
  if (preferred !== 'auto') return preferred;
  const start = prefs.check?.[source] ?? 'high';
  if (budget === null) return start;
  for (const tier of TIERS.slice(TIERS.indexOf(start))) {
    if (profileFor(source, tier, prefs).bitrate * TIER_HEADROOM <= budget) return tier;
  }
  return 'light';
}

export interface VideoPlan {
  budget: number | null;
  tier: Tier;
  profile: VideoProfile;
}

export function planVideo(source: VideoSource, prefs: VideoPrefs, peers: number, otherRunning: boolean): VideoPlan {
  const budget = uploadBudget(prefs.uploadMbps, peers, sourceShare(source, otherRunning));
  const tier = chooseTier(source, prefs, budget);
  return { budget, tier, profile: profileFor(source, tier, prefs) };
}

/** The lighter of a tier and its ceiling. */
export function capTier(tier: Tier, ceiling: Tier | null): Tier {
  if (!ceiling) return tier;
  return TIERS[Math.max(TIERS.indexOf(tier), TIERS.indexOf(ceiling))];
}

export function lowerTier(tier: Tier): Tier | null {
  return TIERS[TIERS.indexOf(tier) + 1] ?? null;
}

/** The highest camera tier whose height a track of `height` lines can fill. */
export function cameraCeilingFor(height: number): Tier {
  return TIERS.find((tier) => PROFILES.camera[tier].height <= height) ?? 'light';
}

export function encoderBitrate(profile: VideoProfile, width: number, height: number, fps: number, budget: number | null): number {
  const pixels = (width * height * Math.min(fps, profile.fps)) / (profile.width * profile.height * profile.fps);
  let bitrate = Math.max(LOWEST_BITRATE, Math.round(profile.bitrate * Math.min(1, pixels) ** 0.75));
  if (budget !== null) bitrate = Math.max(LOWEST_BITRATE, Math.min(bitrate, budget));
  return bitrate;
}

// AV1 levels 4.0 to 5.2: seq_level_idx, MaxPicSize, MaxDisplayRate.
const AV1_LEVELS: readonly [string, number, number][] = [
  ['08', 2_359_296, 70_778_880],
  ['09', 2_359_296, 141_557_760],
  ['12', 8_912_896, 267_386_880],
  ['13', 8_912_896, 534_773_760],
  ['14', 8_912_896, 1_069_547_520],
];

export function av1CodecFor(width: number, height: number, fps: number): string {
  const picture = width * height;
  const level = AV1_LEVELS.find(([, maxPicture, maxRate]) => maxPicture >= picture && maxRate >= picture * fps)?.[0] ?? '14';
  return `av01.0.${level}M.08`;
}

export const heightLabel = (height: number): string => (height >= 2160 ? '4K' : `${height}p`);

export function bitrateText(bitrate: number): string {
  const mbps = bitrate / 1_000_000;
  const decimals = mbps >= 10 ? 0 : mbps >= 1 ? 1 : 2;
  let text = mbps.toFixed(decimals);
  if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
  return `${text} Mbps`;
}

export const profileText = (p: VideoProfile): string => `${heightLabel(p.height)} at ${p.fps} fps, up to ${bitrateText(p.bitrate)}`;

/** A graphics adapter's marketing name out of the renderer string WebGL gives. */
export function adapterName(text: string): string {
  const angle = /^ANGLE \((.*)\)$/.exec(text.trim());
  let name = text;
  if (angle) {
    const parts = angle[1].split(',').map((part) => part.trim());
    name = parts.length > 1 ? parts[1] : parts[0];
    name = name
      .replace(/\s+Direct3D.*$/, '')
      .replace(/\s+\((?:0x)?[0-9a-fA-F]+\)/g, '')
      .replace(/\s+vs_\d.*$/, '')
      .replace(/\s+OpenGL.*$/i, '');
  }
  return name.trim();
}
