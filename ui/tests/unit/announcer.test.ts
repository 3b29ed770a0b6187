import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { announce, announcementSentence, speakableName } from '../../src/sounds/announcer';
import { render, SYNTH_RATE, textToPhonemes } from '../../src/sounds/synth';
import {
  announceArrivals,
  previewSound,
  RING_EVERY_MS,
  soundSettingsStore,
  startRinging,
  stopRinging,
} from '../../src/sounds/tones.svelte';

// A recording stand-in for Web Audio: counts oscillators by type and buffers played.
class Param {
  value = 0;
  setValueAtTime() {}
  exponentialRampToValueAtTime() {}
  linearRampToValueAtTime() {}
}
class Node {
  gain = new Param();
  frequency = new Param();
  Q = new Param();
  delayTime = new Param();
  threshold = new Param();
  ratio = new Param();
  attack = new Param();
  release = new Param();
  type = '';
  buffer: unknown = null;
  connect<T>(next: T): T {
    return next;
  }
  disconnect() {}
  start() {}
  stop() {}
}
class FakeAudioContext {
  static oscillators: string[] = [];
  static buffers = 0;
  currentTime = 0;
  sampleRate = 48_000;
  state = 'running';
  destination = new Node();
  createOscillator() {
    const node = new Node();
    queueMicrotask(() => FakeAudioContext.oscillators.push(node.type || 'sine'));
    return node;
  }
  createGain = () => new Node();
  createBiquadFilter = () => new Node();
  createDynamicsCompressor = () => new Node();
  createConvolver = () => new Node();
  createDelay = () => new Node();
  createBufferSource() {
    FakeAudioContext.buffers += 1;
    return new Node();
  }
  createBuffer(channels: number, length: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { getChannelData: (c: number) => data[c], copyToChannel: () => {} };
  }
  resume() {
    return Promise.resolve();
  }
}

beforeAll(() => {
  (globalThis as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
});
beforeEach(() => {
  FakeAudioContext.oscillators = [];
  FakeAudioContext.buffers = 0;
  Object.assign(soundSettingsStore, { enabled: true, volume: 0.6, arrivals: 'chime' });
  Object.assign(soundSettingsStore.events, { voiceJoin: true, voiceLeave: true, ringing: true, message: true });
});

describe('spoken names and sentences', () => {
  test.each([
    ['Zoë', 'Zoe'],
    ['🎉🎉', 'A user'],
    ['', 'A user'],
    ['a'.repeat(40), 'a'.repeat(24)],
    ['Anna-Lena  O’Brien', 'Anna Lena O Brien'],
    [`${'b'.repeat(23)} 😀x`, 'b'.repeat(23)],
    ["d'Arcy", "d'Arcy"],
  ])('%j is said as %j', (name, spoken) => expect(speakableName(name)).toBe(spoken));

  test.each<[('voiceJoin' | 'voiceLeave'), string[], string]>([
    ['voiceJoin', ['a', 'b'], 'a and b have entered the channel.'],
    ['voiceLeave', ['c'], 'c has left the channel.'],
    ['voiceJoin', ['a', 'b', 'c', 'd'], 'Several users have entered the channel.'],
    ['voiceJoin', ['🙂'], 'A user has entered the channel.'],
  ])('%s %j', (kind, names, sentence) => expect(announcementSentence(kind, names)).toBe(sentence));
});

describe('the synthesiser', () => {
  test('says every sentence form at 22,050 Hz, about as long as speech takes', () => {
    for (const sentence of ['Ada has entered the channel.', 'Several users have left the channel.', 'Bob and Xi7 have entered the channel.']) {
      const samples = render(sentence, { pitch: 70, speed: 80, mouth: 128, throat: 128 });
      expect(samples).not.toBeNull();
      const seconds = (samples as Float32Array).length / SYNTH_RATE;
      expect(seconds).toBeGreaterThan(1);
      expect(seconds).toBeLessThan(5);
      expect(Math.max(...(samples as Float32Array).map(Math.abs))).toBeGreaterThan(0.5);
    }
  });

  test('refuses what it cannot say', () => {
    expect(render('', { pitch: 70, speed: 80, mouth: 128, throat: 128 })).toBeNull();
    expect(render('日本', { pitch: 70, speed: 80, mouth: 128, throat: 128 })).toBeNull();
    expect(textToPhonemes('...')).toBeNull();
  });

  test('speed stretches, pitch and mouth change the sound', () => {
    const base = { pitch: 70, speed: 80, mouth: 128, throat: 128 };
    const a = render('hello there', base) as Float32Array;
    expect((render('hello there', { ...base, speed: 160 }) as Float32Array).length).toBeCloseTo(a.length * 2, -3);
    expect(render('hello there', { ...base, pitch: 118 })).not.toEqual(a);
    expect(render('hello there', { ...base, mouth: 160 })).not.toEqual(a);
  });

  test('letter rules give sounds for words off the lexicon', () => {
    expect(textToPhonemes('Mike')).toEqual(['M', 'AY', 'K', '_']);
    expect(textToPhonemes('Sheena')).toEqual(['SH', 'IY', 'N', 'AE', '_']);
  });
});

describe('the announcer', () => {
  test('queues at most 7 s ahead and drops the rest without a chime', async () => {
    const fake = new FakeAudioContext();
    const ctx = fake as unknown as AudioContext;
    const counts: number[] = [];
    for (let i = 0; i < 6; i++) {
      expect(await announce(ctx, 'voiceJoin', ['Ada'], 0.6)).toBe(true);
      counts.push(FakeAudioContext.buffers);
    }
    // Two voices per sentence while the queue has room, then nothing.
    expect(counts.slice(0, 2)).toEqual([2, 4]);
    expect(counts.at(-1)).toBe(counts.at(-2));
    expect(counts.at(-1)).toBeLessThan(12);
    // Once the clock has caught up, there is room again.
    fake.currentTime = 30;
    await announce(ctx, 'voiceLeave', ['Ada'], 0.6);
    expect(FakeAudioContext.buffers).toBe((counts.at(-1) as number) + 2);
  });
});

describe('arrivals and previews', () => {
  const settle = () => new Promise((r) => setTimeout(r, 50));

  test('chime mode plays one join chime for two joins and a leave', async () => {
    announceArrivals(['a', 'b'], ['c']);
    await settle();
    expect(FakeAudioContext.oscillators.filter((t) => t === 'triangle')).toHaveLength(4);
    expect(FakeAudioContext.buffers).toBe(0);
  });

  test('tron mode speaks the joins, then the leave, two voices each', async () => {
    soundSettingsStore.arrivals = 'tron';
    announceArrivals(['a', 'b'], ['c']);
    await vi.waitFor(() => expect(FakeAudioContext.buffers).toBe(4));
  });

  test('a preview plays a kind that is switched off', async () => {
    soundSettingsStore.events.message = false;
    previewSound('message', 'User');
    await settle();
    expect(FakeAudioContext.oscillators).toHaveLength(2);
  });
});

describe('ringing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    stopRinging();
    vi.useRealTimers();
  });
  const plays = () => FakeAudioContext.oscillators.filter((t) => t === 'square').length / 18;

  test('repeats every 1960 ms and stops by itself after 10 plays', async () => {
    startRinging();
    startRinging(); // already ringing
    await vi.advanceTimersByTimeAsync(RING_EVERY_MS * 3);
    expect(plays()).toBe(4);
    await vi.advanceTimersByTimeAsync(RING_EVERY_MS * 20);
    expect(plays()).toBe(10);
  });

  test('switched off, it never starts; switched off midway, it stops', async () => {
    soundSettingsStore.events.ringing = false;
    startRinging();
    await vi.advanceTimersByTimeAsync(RING_EVERY_MS * 2);
    expect(plays()).toBe(0);
    soundSettingsStore.events.ringing = true;
    startRinging();
    await vi.advanceTimersByTimeAsync(RING_EVERY_MS);
    soundSettingsStore.enabled = false;
    await vi.advanceTimersByTimeAsync(RING_EVERY_MS * 5);
    expect(plays()).toBe(2);
  });
});
