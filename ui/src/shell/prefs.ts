// The register of the page's local preferences: every "quor." key with its
// format and default. Reads fall back to the default (field by field for
// objects); writes ignore storage errors.

import { findAccent } from './accents';
import { isFiniteNumber, isRecord, readJson, readText, removeKey, writeJson, writeText } from './storage';

export const PREF = {
  theme: 'quor.theme',
  tone: 'quor.tone',
  accent: 'quor.accent',
  soundSettings: 'quor.sound-settings',
  speech: 'quor.speech',
  animatedEmoji: 'quor.animated-emoji',
  embedAutoload: 'quor.embed-autoload',
  friendsFolded: 'quor.friends.folded',
  friendsOrder: 'quor.friends.order',
  friendsOnlineOnly: 'quor.friends.online-only',
  friendsOpenServers: 'quor.friends.open-servers',
  friendsCorner: 'quor.friends-corner',
  pairingMinutes: 'quor.pairing.minutes',
  panels: 'quor.panels',
} as const;

function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const value = readText(key);
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** "on" / "off" keys: `defaultOn` keys are on for anything but "off". */
function readSwitch(key: string, defaultOn: boolean): boolean {
  const value = readText(key);
  return defaultOn ? value !== 'off' : value === 'on';
}

function writeSwitch(key: string, on: boolean): void {
  writeText(key, on ? 'on' : 'off');
}

// Theme, tone and accent.

export type ThemeChoice = 'system' | 'light' | 'dark';
export type Tone = 'neutral' | 'warm';

export const readThemeChoice = (): ThemeChoice => readChoice(PREF.theme, ['system', 'light', 'dark'], 'system');
export const writeThemeChoice = (choice: ThemeChoice): void => writeText(PREF.theme, choice);
export const readTone = (): Tone => readChoice(PREF.tone, ['neutral', 'warm'], 'neutral');
export const writeTone = (tone: Tone): void => writeText(PREF.tone, tone);

export function readAccent(): string {
  const value = readText(PREF.accent);
  return value !== null && findAccent(value) ? value : 'default';
}
export const writeAccent = (key: string): void => writeText(PREF.accent, key);

// Sounds.

export const SOUND_KINDS = ['message', 'reply', 'sent', 'voiceJoin', 'voiceLeave', 'ringing', 'joinRequest'] as const;
export type SoundKind = (typeof SOUND_KINDS)[number];

export interface SoundSettings {
  enabled: boolean;
  volume: number;
  events: Record<SoundKind, boolean>;
  arrivals: 'chime' | 'tron';
}

export function defaultSoundSettings(): SoundSettings {
  const events = Object.fromEntries(SOUND_KINDS.map((kind) => [kind, kind !== 'sent'])) as Record<SoundKind, boolean>;
  return { enabled: true, volume: 0.6, events, arrivals: 'chime' };
}

export function readSoundSettings(): SoundSettings {
  const settings = defaultSoundSettings();
  const stored = readJson(PREF.soundSettings);
  if (!isRecord(stored)) return settings;
  if (typeof stored.enabled === 'boolean') settings.enabled = stored.enabled;
  if (isFiniteNumber(stored.volume)) settings.volume = Math.min(1, Math.max(0, stored.volume));
  if (isRecord(stored.events)) {
    for (const kind of SOUND_KINDS) {
      const on = stored.events[kind];
      if (typeof on === 'boolean') settings.events[kind] = on;
    }
  }
  if (stored.arrivals === 'tron') settings.arrivals = 'tron';
  return settings;
}

export const writeSoundSettings = (settings: SoundSettings): void => writeJson(PREF.soundSettings, settings);

// Speech to text.

export const SPEECH_MODEL_KEYS = ['tiny', 'base'] as const;
export type SpeechModelKey = (typeof SPEECH_MODEL_KEYS)[number];

export interface SpeechPrefs {
  enabled: boolean;
  model: SpeechModelKey;
  downloaded: SpeechModelKey | null;
}

export function readSpeechPrefs(): SpeechPrefs {
  const prefs: SpeechPrefs = { enabled: false, model: 'base', downloaded: null };
  const stored = readJson(PREF.speech);
  if (!isRecord(stored)) return prefs;
  const isModel = (value: unknown): value is SpeechModelKey => SPEECH_MODEL_KEYS.includes(value as SpeechModelKey);
  prefs.enabled = stored.enabled === true;
  if (isModel(stored.model)) prefs.model = stored.model;
  if (isModel(stored.downloaded)) prefs.downloaded = stored.downloaded;
  return prefs;
}

export const writeSpeechPrefs = (prefs: SpeechPrefs): void => writeJson(PREF.speech, prefs);

// Emoji and embeds.

export const readAnimatedEmoji = (): boolean => readSwitch(PREF.animatedEmoji, true);
export const writeAnimatedEmoji = (on: boolean): void => writeSwitch(PREF.animatedEmoji, on);
export const readEmbedAutoload = (): boolean => readSwitch(PREF.embedAutoload, true);
export const writeEmbedAutoload = (on: boolean): void => writeSwitch(PREF.embedAutoload, on);

// The friends window.

export interface FriendsFolded {
  friends: boolean;
  servers: boolean;
}

export function readFriendsFolded(): FriendsFolded {
  const stored = readJson(PREF.friendsFolded);
  const folded = { friends: false, servers: false };
  if (isRecord(stored)) {
    if (typeof stored.friends === 'boolean') folded.friends = stored.friends;
    if (typeof stored.servers === 'boolean') folded.servers = stored.servers;
  }
  return folded;
}
export const writeFriendsFolded = (folded: FriendsFolded): void => writeJson(PREF.friendsFolded, folded);

export type FriendsOrder = 'friends-first' | 'servers-first';
export const readFriendsOrder = (): FriendsOrder =>
  readChoice(PREF.friendsOrder, ['friends-first', 'servers-first'], 'friends-first');
export const writeFriendsOrder = (order: FriendsOrder): void => writeText(PREF.friendsOrder, order);

export const readFriendsOnlineOnly = (): boolean => readSwitch(PREF.friendsOnlineOnly, false);
export const writeFriendsOnlineOnly = (on: boolean): void => writeSwitch(PREF.friendsOnlineOnly, on);

/** The one server unfolded in the friends window (only the list's first entry counts). */
export function readFriendsOpenServer(): string | null {
  const stored = readJson(PREF.friendsOpenServers);
  return Array.isArray(stored) && typeof stored[0] === 'string' ? stored[0] : null;
}
export function writeFriendsOpenServer(namespaceId: string | null): void {
  writeJson(PREF.friendsOpenServers, namespaceId === null ? [] : [namespaceId]);
}

export const CORNERS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
export type Corner = (typeof CORNERS)[number] | 'none';
export const readFriendsCorner = (): Corner => readChoice<Corner>(PREF.friendsCorner, CORNERS, 'none');
export function writeFriendsCorner(corner: Corner): void {
  if (corner === 'none') removeKey(PREF.friendsCorner);
  else writeText(PREF.friendsCorner, corner);
}

// Window places and sizes ("quor.NAME-place", "quor.NAME-size").

export interface Place {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

/** Places this far off every screen are the platform's "minimised" marker. */
const HIDDEN_PLACE = -30000;
const SMALLEST_SIZE = 100;

function readNumbers<K extends string>(key: string, fields: readonly K[]): Record<K, number> | null {
  const stored = readJson(key);
  if (!isRecord(stored)) return null;
  const out = {} as Record<K, number>;
  for (const field of fields) {
    const value = stored[field];
    if (!isFiniteNumber(value)) return null;
    out[field] = Math.round(value);
  }
  return out;
}

const placeUsable = (place: Place): boolean => place.x >= HIDDEN_PLACE && place.y >= HIDDEN_PLACE;
const sizeUsable = (size: Size): boolean => size.width >= SMALLEST_SIZE && size.height >= SMALLEST_SIZE;

export function readPlace(name: string): Place | null {
  const place = readNumbers(`quor.${name}-place`, ['x', 'y'] as const);
  return place && placeUsable(place) ? place : null;
}

export function writePlace(name: string, x: number, y: number): void {
  const place = { x: Math.round(x), y: Math.round(y) };
  if (isFiniteNumber(x) && isFiniteNumber(y) && placeUsable(place)) writeJson(`quor.${name}-place`, place);
}

export function readSize(name: string): Size | null {
  const size = readNumbers(`quor.${name}-size`, ['width', 'height'] as const);
  return size && sizeUsable(size) ? size : null;
}

export function writeSize(name: string, width: number, height: number): void {
  const size = { width: Math.round(width), height: Math.round(height) };
  if (isFiniteNumber(width) && isFiniteNumber(height) && sizeUsable(size)) writeJson(`quor.${name}-size`, size);
}

// Pairing and panels.

export const PAIRING_MINUTES = [10, 30, 60, 1440] as const;
export function readPairingMinutes(): number {
  const value = Number(readText(PREF.pairingMinutes));
  return (PAIRING_MINUTES as readonly number[]).includes(value) ? value : 30;
}
export const writePairingMinutes = (minutes: number): void => writeText(PREF.pairingMinutes, String(minutes));

/** Resizable columns: default width and bounds in CSS pixels. */
export const PANEL_BOUNDS: Record<string, { initial: number; min: number; max: number }> = {
  channels: { initial: 276, min: 240, max: 420 },
};

export function readPanelWidth(panel: string): number {
  const bounds = PANEL_BOUNDS[panel];
  if (!bounds) throw new Error(`unknown panel ${panel}`);
  const stored = readJson(PREF.panels);
  const width = isRecord(stored) ? stored[panel] : undefined;
  return isFiniteNumber(width) ? Math.min(bounds.max, Math.max(bounds.min, width)) : bounds.initial;
}

export function writePanelWidth(panel: string, width: number): void {
  const stored = readJson(PREF.panels);
  const widths = isRecord(stored) ? { ...stored } : {};
  widths[panel] = Math.round(width);
  writeJson(PREF.panels, widths);
}
