// Dictation: the microphone's samples are cut into segments at pauses by a
// small voice-activity detector; each segment (and, while it grows, an interim
// part of it) is transcribed, and a long enough pause ends the dictation.

import { openMicrophoneTap, resampleTo16k, type MicrophoneTap } from './tap';
import { transcribe, warmSpeech } from './speech.svelte';

export const DICTATION = {
  speechFloor: 0.006,
  noiseFactor: 3,
  pauseToCutMs: 800,
  tailMs: 300,
  longestSegmentMs: 25_000,
  pausingMs: 500,
  stopAfterSpeechMs: 1500,
  stopWithoutSpeechMs: 8000,
  interimSpacingMs: 200,
  interimOnsetMs: 300,
  idlePollMs: 120,
} as const;

/** A growing sample store: starts at 480,000 samples and doubles as needed. */
export class SampleBuffer {
  private data = new Float32Array(480_000);
  length = 0;

  append(chunk: Float32Array): void {
    const needed = this.length + chunk.length;
    if (needed > this.data.length) {
      const grown = new Float32Array(Math.max(this.data.length * 2, needed));
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    this.data.set(chunk, this.length);
    this.length = needed;
  }

  slice(from: number, to: number): Float32Array {
    return this.data.slice(from, to);
  }
}

export function rms(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

/** The voice-activity detector: where to cut, whether the speaker paused, when to stop. */
export class Segmenter {
  readonly buffer = new SampleBuffer();
  rate = 48_000;
  speechEnd = 0;
  lastCut = 0;
  onset = -1;
  heard = false;
  noiseFloor = DICTATION.speechFloor / DICTATION.noiseFactor;
  pausing = false;
  readonly cuts: number[] = [];

  ms(samples: number): number {
    return (samples / this.rate) * 1000;
  }

  samples(ms: number): number {
    return Math.round((ms / 1000) * this.rate);
  }

  /** Takes one chunk; answers whether the dictation should end now. */
  push(chunk: Float32Array): boolean {
    const chunkStart = this.buffer.length;
    this.buffer.append(chunk);
    const end = this.buffer.length;
    const level = rms(chunk);
    if (level < this.noiseFloor) this.noiseFloor = level;
    else this.noiseFloor *= 1.01;
    if (level > Math.max(DICTATION.speechFloor, DICTATION.noiseFactor * this.noiseFloor)) {
      if (this.onset < this.lastCut) this.onset = chunkStart;
      this.speechEnd = end;
      this.heard = true;
    } else if (this.speechEnd > this.lastCut && this.ms(end - this.speechEnd) >= DICTATION.pauseToCutMs) {
      this.cut(Math.min(end, this.speechEnd + this.samples(DICTATION.tailMs)));
    }
    if (this.ms(end - this.lastCut) >= DICTATION.longestSegmentMs) this.cut(end);
    const silence = this.ms(this.heard ? end - this.speechEnd : end);
    this.pausing = this.heard && silence >= DICTATION.pausingMs;
    return silence >= (this.heard ? DICTATION.stopAfterSpeechMs : DICTATION.stopWithoutSpeechMs);
  }

  private cut(at: number): void {
    this.cuts.push(at);
    this.lastCut = at;
  }
}

export interface DictationCallbacks {
  onText(text: string): void;
  onPausing(pausing: boolean): void;
  onMicOff(): void;
  onEnd(text: string): void;
  onError(error: unknown): void;
}

export interface Dictation {
  finish(): Promise<void>;
  cancel(): void;
}

export interface DictationParts {
  openTap(onChunk: (samples: Float32Array) => void): Promise<MicrophoneTap>;
  transcribe(samples: Float32Array): Promise<string>;
  resample(samples: Float32Array, rate: number): Promise<Float32Array>;
  warm(): void;
}

const realParts: DictationParts = {
  openTap: openMicrophoneTap,
  transcribe,
  resample: resampleTo16k,
  warm: warmSpeech,
};

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startDictation(callbacks: DictationCallbacks, parts: DictationParts = realParts): Promise<Dictation> {
  const seg = new Segmenter();
  let segmentStart = 0;
  let interimEnd = 0;
  const finals: string[] = [];
  let interim = '';
  let finished = false;
  let cancelled = false;
  let failed = false;
  let tap: MicrophoneTap | null = null;
  let loop: Promise<void> = Promise.resolve();
  let finishing: Promise<void> | null = null;

  const report = () => {
    if (cancelled) return;
    callbacks.onText([...finals, interim].filter((t) => t).join(' '));
  };

  const transcribeRange = async (from: number, to: number): Promise<string> => {
    if (to <= from) return '';
    return parts.transcribe(await parts.resample(seg.buffer.slice(from, to), seg.rate));
  };

  const commit = async (cut: number) => {
    const text = await transcribeRange(segmentStart, cut);
    if (cancelled) return;
    if (text) finals.push(text);
    segmentStart = cut;
    interimEnd = cut;
    interim = '';
    report();
  };

  const runLoop = async () => {
    try {
      while (!finished) {
        const cut = seg.cuts.shift();
        if (cut !== undefined) {
          await commit(cut);
        } else if (
          seg.speechEnd > segmentStart &&
          seg.ms(seg.buffer.length - interimEnd) >= DICTATION.interimSpacingMs &&
          seg.onset >= 0 &&
          seg.ms(seg.buffer.length - seg.onset) >= DICTATION.interimOnsetMs
        ) {
          const end = seg.buffer.length;
          const text = await transcribeRange(segmentStart, end);
          if (cancelled || finished) continue;
          interim = text;
          interimEnd = end;
          report();
        } else {
          await sleep(DICTATION.idlePollMs);
        }
      }
    } catch (error) {
      if (cancelled) return;
      failed = true;
      finished = true;
      tap?.cancel();
      callbacks.onError(error);
    }
  };

  const finish = (): Promise<void> => {
    finishing ??= (async () => {
      finished = true;
      callbacks.onMicOff();
      await tap?.stop();
      await loop;
      if (cancelled || failed) return;
      try {
        while (seg.cuts.length > 0) await commit(seg.cuts.shift() as number);
        if (seg.speechEnd > segmentStart) {
          const text = await transcribeRange(segmentStart, seg.buffer.length);
          if (text) finals.push(text);
        }
        interim = '';
        if (!cancelled) callbacks.onEnd(finals.join(' '));
      } catch (error) {
        if (!cancelled) callbacks.onError(error);
      }
    })();
    return finishing;
  };

  let lastPausing = false;
  const onChunk = (chunk: Float32Array) => {
    if (finished) return;
    const stop = seg.push(chunk);
    if (seg.pausing !== lastPausing) {
      lastPausing = seg.pausing;
      callbacks.onPausing(seg.pausing);
    }
    if (stop) void finish();
  };

  parts.warm();
  tap = await parts.openTap(onChunk);
  seg.rate = tap.rate;
  loop = runLoop();
  return {
    finish,
    cancel() {
      if (cancelled) return;
      cancelled = true;
      finished = true;
      tap?.cancel();
    },
  };
}
