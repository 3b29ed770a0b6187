import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { RING_EVERY_MS, RING_PLAYS, soundSettingsStore, startRinging, stopRinging, tonePatterns } from '../../src/sounds/tones.svelte';

// jsdom has no Web Audio: a context that counts the tones it is asked to start.
let started = 0;
const param = () => ({ value: 0, setValueAtTime() {}, exponentialRampToValueAtTime() {} });
const node = () => ({ connect: (next: unknown) => next });
class CountingContext {
  state = 'running';
  currentTime = 0;
  destination = node();
  createBiquadFilter = () => ({ ...node(), type: '', frequency: param() });
  createGain = () => ({ ...node(), gain: param() });
  createOscillator = () => ({ ...node(), type: '', frequency: param(), start: () => (started += 1), stop() {} });
}
vi.stubGlobal('AudioContext', CountingContext);

const tonesPerPlay = tonePatterns.ringing.tones.length;
const plays = () => started / tonesPerPlay;

beforeEach(() => {
  vi.useFakeTimers();
  started = 0;
  soundSettingsStore.enabled = true;
  soundSettingsStore.events.ringing = true;
});
afterEach(() => {
  stopRinging();
  vi.useRealTimers();
});

describe('ringing', () => {
  test('plays at once and every 1960 ms, ten times in all, then stops by itself', () => {
    expect(RING_EVERY_MS).toBe(1960);
    startRinging();
    expect(plays()).toBe(1);
    vi.advanceTimersByTime(RING_EVERY_MS - 1);
    expect(plays()).toBe(1);
    vi.advanceTimersByTime(1);
    expect(plays()).toBe(2);
    vi.advanceTimersByTime(RING_EVERY_MS * 20);
    expect(plays()).toBe(RING_PLAYS);
    // Stopped, not merely quiet: ringing again starts a new run of ten.
    startRinging();
    expect(plays()).toBe(RING_PLAYS + 1);
  });

  test('stops when told, when sounds or ringing are switched off, and never starts while off', () => {
    startRinging();
    vi.advanceTimersByTime(RING_EVERY_MS);
    stopRinging();
    vi.advanceTimersByTime(RING_EVERY_MS * 5);
    expect(plays()).toBe(2);

    startRinging();
    soundSettingsStore.events.ringing = false;
    vi.advanceTimersByTime(RING_EVERY_MS * 5);
    expect(plays()).toBe(3);

    soundSettingsStore.enabled = false;
    startRinging();
    vi.advanceTimersByTime(RING_EVERY_MS * 5);
    expect(plays()).toBe(3);
  });
});
