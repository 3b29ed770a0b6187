// Notification tones, synthesised with Web Audio (the page ships no sound
// files), and the sound preferences that gate them.

import { followStorage } from '../shell/crossWindow';
import { PREF, readSoundSettings, writeSoundSettings, type SoundKind, type SoundSettings } from '../shell/prefs';

export const soundSettingsStore: SoundSettings = $state(readSoundSettings());

followStorage(PREF.soundSettings, () => Object.assign(soundSettingsStore, readSoundSettings()));

export function saveSoundSettings(): void {
  writeSoundSettings($state.snapshot(soundSettingsStore));
}

export interface Tone {
  frequency: number;
  start: number;
  length: number;
  gain: number;
  wave?: OscillatorType;
  glideTo?: number;
  hold?: boolean;
}

const sine = (frequency: number, start: number, length: number, gain: number, glideTo?: number): Tone => ({
  frequency, start, length, gain, glideTo,
});
const triangle = (frequency: number, start: number, length: number, gain: number, glideTo?: number): Tone => ({
  frequency, start, length, gain, glideTo, wave: 'triangle',
});

const BURST_LENGTH = 0.4;
const BLIP = 0.045;

function ringingBurst(start: number): Tone[] {
  return Array.from({ length: Math.round(BURST_LENGTH / BLIP) }, (_, i) => ({
    frequency: i % 2 === 0 ? 1244.51 : 1046.5,
    start: start + i * BLIP,
    length: BLIP,
    gain: 0.075,
    wave: 'square' as const,
    hold: true,
  }));
}

export const tonePatterns: Record<SoundKind, { tones: Tone[]; cutoff: number }> = {
  message: { tones: [sine(440, 0, 0.9, 0.1), sine(659.25, 0.09, 0.85, 0.085)], cutoff: 2000 },
  reply: { tones: [sine(587.33, 0, 0.7, 0.1), sine(739.99, 0.08, 0.7, 0.095), sine(987.77, 0.17, 0.8, 0.085)], cutoff: 2000 },
  sent: { tones: [sine(329.63, 0, 0.45, 0.05)], cutoff: 2000 },
  voiceJoin: {
    tones: [
      triangle(523.25, 0, 0.9, 0.11), triangle(659.25, 0.11, 0.9, 0.105), triangle(783.99, 0.22, 1.0, 0.1),
      triangle(1046.5, 0.33, 1.3, 0.1), sine(523.25, 0.33, 1.3, 0.05),
    ],
    cutoff: 4000,
  },
  voiceLeave: {
    tones: [
      triangle(783.99, 0, 0.8, 0.105), triangle(622.25, 0.13, 0.85, 0.1), triangle(523.25, 0.26, 0.9, 0.1),
      triangle(392, 0.39, 1.3, 0.11, 369.99), sine(196, 0.39, 1.3, 0.05, 185),
    ],
    cutoff: 4000,
  },
  ringing: { tones: [...ringingBurst(0), ...ringingBurst(BURST_LENGTH + 0.16)], cutoff: 6000 },
  joinRequest: {
    tones: [sine(659.25, 0, 1.3, 0.13), sine(1318.51, 0, 0.7, 0.035), sine(523.25, 0.42, 1.9, 0.14), sine(1046.5, 0.42, 1.0, 0.04)],
    cutoff: 4000,
  },
};

let context: AudioContext | null | undefined;

/** The window's one audio context; null when Web Audio is not available. */
export function audioContext(): AudioContext | null {
  if (context === undefined) {
    try {
      context = new AudioContext();
    } catch {
      context = null;
    }
  }
  if (context?.state === 'suspended') void context.resume().catch(() => {});
  return context;
}

const SILENT = 0.0001;

export function playTones(tones: readonly Tone[], volume: number, cutoff = 2000): void {
  const ctx = audioContext();
  if (!ctx) return;
  const zero = ctx.currentTime;
  const filter = ctx.createBiquadFilter();
  filter.type = 'lowpass';
  filter.frequency.value = cutoff;
  filter.connect(ctx.destination);
  for (const tone of tones) {
    const start = zero + tone.start;
    const end = start + tone.length;
    const osc = ctx.createOscillator();
    osc.type = tone.wave ?? 'sine';
    osc.frequency.setValueAtTime(tone.frequency, start);
    if (tone.glideTo) osc.frequency.exponentialRampToValueAtTime(tone.glideTo, end);
    const peak = Math.max(SILENT, tone.gain * volume);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(SILENT, start);
    if (tone.hold) {
      gain.gain.exponentialRampToValueAtTime(peak, start + 0.002);
      gain.gain.setValueAtTime(peak, start + Math.max(0.002, tone.length - 0.002));
    } else {
      gain.gain.exponentialRampToValueAtTime(peak, start + 0.02);
    }
    gain.gain.exponentialRampToValueAtTime(SILENT, end);
    osc.connect(gain).connect(filter);
    osc.start(start);
    osc.stop(end + 0.05);
  }
}

export const REPEAT_GUARD_MS = 280;
const lastPlayed = new Map<SoundKind, number>();

/** Plays a kind's pattern when sounds and the kind are on and it did not just play. */
export function playSound(kind: SoundKind): boolean {
  const settings = soundSettingsStore;
  if (!settings.enabled || !settings.events[kind]) return false;
  const now = performance.now();
  const last = lastPlayed.get(kind);
  if (last !== undefined && now - last < REPEAT_GUARD_MS) return false;
  lastPlayed.set(kind, now);
  playPattern(kind, settings.volume);
  return true;
}

function playPattern(kind: SoundKind, volume: number): void {
  const pattern = tonePatterns[kind];
  playTones(pattern.tones, volume, pattern.cutoff);
}

// Ringing: the pattern again every 1960 ms (its two bursts, the gap and a
// second of quiet), at most 10 plays, until the call is answered or dismissed.
export const RING_EVERY_MS = (BURST_LENGTH * 2 + 0.16) * 1000 + 1000;
export const RING_PLAYS = 10;

let ringTimer: ReturnType<typeof setInterval> | null = null;

const ringingAllowed = (): boolean => soundSettingsStore.enabled && soundSettingsStore.events.ringing;

export function startRinging(): void {
  if (ringTimer !== null || !ringingAllowed()) return;
  let plays = 1;
  playPattern('ringing', soundSettingsStore.volume);
  ringTimer = setInterval(() => {
    if (!ringingAllowed() || plays >= RING_PLAYS) {
      stopRinging();
      return;
    }
    plays += 1;
    playPattern('ringing', soundSettingsStore.volume);
  }, RING_EVERY_MS);
}

export function stopRinging(): void {
  if (ringTimer !== null) clearInterval(ringTimer);
  ringTimer = null;
}

export type ArrivalKind = 'voiceJoin' | 'voiceLeave';

/** Speaks an arrival or departure, or chimes when the voice cannot. */
export async function announceOrChime(kind: ArrivalKind, names: readonly string[], forced = false): Promise<void> {
  const settings = soundSettingsStore;
  if (!forced && (!settings.enabled || !settings.events[kind])) return;
  const ctx = audioContext();
  if (!ctx) return;
  let spoken = false;
  try {
    const { announce } = await import('./announcer');
    spoken = await announce(ctx, kind, names, settings.volume);
  } catch (error) {
    console.error('the announcer could not be loaded', error);
  }
  if (!spoken) playPattern(kind, settings.volume);
}

/** People who came into or left the user's live channel. */
export function announceArrivals(joined: readonly string[], left: readonly string[]): void {
  if (soundSettingsStore.arrivals === 'tron') {
    // One after the other: the announcer queues them on the audio clock.
    void (async () => {
      if (joined.length > 0) await announceOrChime('voiceJoin', joined);
      if (left.length > 0) await announceOrChime('voiceLeave', left);
    })();
  } else if (joined.length > 0) {
    playSound('voiceJoin');
  } else if (left.length > 0) {
    playSound('voiceLeave');
  }
}

/** The settings dialog's play buttons: past every switch but the voice mode. */
export function previewSound(kind: SoundKind, name: string): void {
  if ((kind === 'voiceJoin' || kind === 'voiceLeave') && soundSettingsStore.arrivals === 'tron') {
    void announceOrChime(kind, [name], true);
    return;
  }
  playPattern(kind, soundSettingsStore.volume);
}
