import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { playSound, soundSettingsStore, tonePatterns } from '../../src/sounds/tones.svelte';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['performance'] });
  soundSettingsStore.enabled = true;
  soundSettingsStore.events.message = true;
});
afterEach(() => vi.useRealTimers());

describe('playSound', () => {
  test('the same kind plays again only after 280 ms', () => {
    expect(playSound('message')).toBe(true);
    vi.advanceTimersByTime(100);
    expect(playSound('message')).toBe(false);
    expect(playSound('reply')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(playSound('message')).toBe(true);
  });

  test('switched off as a whole or per kind; "sent" is off by default', () => {
    expect(playSound('sent')).toBe(false);
    soundSettingsStore.events.message = false;
    vi.advanceTimersByTime(1000);
    expect(playSound('message')).toBe(false);
    soundSettingsStore.enabled = false;
    expect(playSound('reply')).toBe(false);
  });

  test('another window’s settings are followed', () => {
    localStorage.setItem('quor.sound-settings', JSON.stringify({ enabled: false }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'quor.sound-settings' }));
    expect(soundSettingsStore.enabled).toBe(false);
    localStorage.clear();
  });

  test('ringing bursts are nine held blips, the second after a gap', () => {
    const ringing = tonePatterns.ringing.tones;
    expect(ringing).toHaveLength(18);
    expect(ringing.every((t) => t.hold && t.wave === 'square')).toBe(true);
    expect(ringing[9].start).toBeCloseTo(0.56);
    expect(ringing.map((t) => t.frequency).slice(0, 3)).toEqual([1244.51, 1046.5, 1244.51]);
  });
});
