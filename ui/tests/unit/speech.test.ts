import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DICTATION, SampleBuffer, Segmenter, startDictation, type DictationParts } from '../../src/speech/dictation';
import { modelHubPrefix, SPEECH_MODELS } from '../../src/speech/models';
import {
  cancelModelDownload,
  chooseSpeechModel,
  downloadModel,
  setSpeechEnabled,
  setSpeechWorkerFactory,
  speechDownloadStore,
  speechStore,
  transcribe,
  type SpeechWorker,
  type WorkerReply,
} from '../../src/speech/speech.svelte';
import { cleanTranscript, needsChunks } from '../../src/speech/transcript';

describe('the transcript cleaner', () => {
  test.each([
    ['[BLANK_AUDIO]', ''],
    ['[]', ''],
    ['hello (laughs) there', 'hello there'],
    ['a (twenty-four characters!!) b', 'a b'],
    ['a (twenty-five characters!!!) b', 'a (twenty-five characters!!!) b'],
    ['  two   spaces\n here ', 'two spaces here'],
    ['[Music] see you (coughs)', 'see you'],
  ])('%j → %j', (raw, clean) => expect(cleanTranscript(raw)).toBe(clean));

  test('the aside limit counts characters: 24 go, 25 stay', () => {
    expect(cleanTranscript(`x (${'a'.repeat(24)}) y`)).toBe('x y');
    expect(cleanTranscript(`x (${'a'.repeat(25)}) y`)).toBe(`x (${'a'.repeat(25)}) y`);
  });

  test.each([
    [480_000, false],
    [480_001, true],
    [16_000, false],
  ])('%i samples in chunks: %s', (n, chunked) => expect(needsChunks(n)).toBe(chunked));
});

describe('the model table', () => {
  test('hub prefixes end in the repository and a slash', () => {
    expect(SPEECH_MODELS.map((m) => [m.key, m.megabytes])).toEqual([['tiny', 41], ['base', 77]]);
    expect(modelHubPrefix('onnx-community/whisper-tiny.en')).toBe('https://huggingface.co/onnx-community/whisper-tiny.en/');
  });
});

describe('the sample buffer', () => {
  test('grows past its first capacity and keeps what it held', () => {
    const buffer = new SampleBuffer();
    buffer.append(new Float32Array(470_000).fill(0.5));
    buffer.append(new Float32Array(20_000).fill(-0.5));
    buffer.append(new Float32Array(1_000_000).fill(0.25));
    expect(buffer.length).toBe(1_490_000);
    expect(buffer.slice(469_999, 470_001)).toEqual(new Float32Array([0.5, -0.5]));
    expect(buffer.slice(1_489_999, 1_490_000)).toEqual(new Float32Array([0.25]));
  });
});

// Synthetic microphone audio at 48 kHz in 4096-sample chunks.
const RATE = 48_000;
const CHUNK = 1024;
// Speech is words of 400 ms with 150 ms between them, as people talk: the
// gaps are too short to cut but let the noise floor settle.
function audio(plan: [kind: 'speech' | 'quiet', ms: number][]): Float32Array[] {
  const total = plan.reduce((n, [, ms]) => n + Math.round((ms / 1000) * RATE), 0);
  const all = new Float32Array(total);
  let at = 0;
  for (const [kind, ms] of plan) {
    const n = Math.round((ms / 1000) * RATE);
    for (let i = 0; i < n; i++) {
      const inWord = kind === 'speech' && (i / RATE) % 0.55 < 0.4;
      all[at + i] = inWord ? 0.2 * Math.sin((2 * Math.PI * 220 * (at + i)) / RATE) : (0.0005 * ((i % 7) - 3)) / 3;
    }
    at += n;
  }
  const chunks: Float32Array[] = [];
  for (let i = 0; i < total; i += CHUNK) chunks.push(all.slice(i, i + CHUNK));
  return chunks;
}

describe('the segmenter', () => {
  const run = (plan: [('speech' | 'quiet'), number][]) => {
    const seg = new Segmenter();
    let stoppedAt = -1;
    audio(plan).forEach((chunk, i) => {
      if (seg.push(chunk) && stoppedAt < 0) stoppedAt = i;
    });
    return { seg, stoppedAtMs: stoppedAt < 0 ? -1 : seg.ms((stoppedAt + 1) * CHUNK) };
  };

  test('nothing said ends after 8 s and cuts nothing', () => {
    const { seg, stoppedAtMs } = run([['quiet', 9000]]);
    expect(stoppedAtMs).toBeGreaterThanOrEqual(DICTATION.stopWithoutSpeechMs);
    expect(stoppedAtMs).toBeLessThan(DICTATION.stopWithoutSpeechMs + 100);
    expect(seg.cuts).toEqual([]);
  });

  test('a 0.9 s pause cuts a segment and carries on; 1.5 s ends', () => {
    // Words end at 1.95 s; the pause runs to 2.85 s; the last word ends at 3.25 s.
    const { seg, stoppedAtMs } = run([['speech', 1950], ['quiet', 900], ['speech', 400], ['quiet', 2000]]);
    expect(seg.cuts.length).toBeGreaterThanOrEqual(1);
    // The first cut keeps 300 ms of tail after the speech.
    expect(seg.ms(seg.cuts[0])).toBeGreaterThan(2200);
    expect(seg.ms(seg.cuts[0])).toBeLessThan(2300);
    expect(stoppedAtMs).toBeGreaterThan(3250 + 1450);
    expect(stoppedAtMs).toBeLessThan(3250 + 1550);
  });

  test('40 s of speech is cut at 25 s without a pause', () => {
    const { seg, stoppedAtMs } = run([['speech', 40_000]]);
    expect(stoppedAtMs).toBe(-1);
    expect(seg.cuts).toHaveLength(1);
    expect(seg.ms(seg.cuts[0])).toBeGreaterThanOrEqual(25_000);
    expect(seg.ms(seg.cuts[0])).toBeLessThan(25_050);
  });
});

describe('dictation', () => {
  function fakeParts(chunks: Float32Array[], answer: (samples: number) => string) {
    const calls: number[] = [];
    let feed: ((c: Float32Array) => void) | null = null;
    const parts: DictationParts = {
      warm: () => {},
      resample: async (samples) => samples,
      transcribe: async (samples) => {
        calls.push(samples.length);
        return answer(samples.length);
      },
      openTap: async (onChunk) => {
        feed = onChunk;
        return { rate: RATE, stop: async () => {}, cancel: () => {} };
      },
    };
    const play = () => chunks.forEach((c) => feed?.(c));
    return { parts, calls, play };
  }

  function callbacks() {
    const log: string[] = [];
    let resolveEnd: (text: string) => void = () => {};
    const ended = new Promise<string>((resolve) => (resolveEnd = resolve));
    return {
      log,
      ended,
      cb: {
        onText: (t: string) => log.push(`text:${t}`),
        onPausing: (p: boolean) => log.push(`pausing:${p}`),
        onMicOff: () => log.push('micOff'),
        onEnd: (t: string) => {
          log.push(`end:${t}`);
          resolveEnd(t);
        },
        onError: (e: unknown) => log.push(`error:${String(e)}`),
      },
    };
  }

  test('8 s of silence ends with the empty text and asks the model nothing', async () => {
    const { parts, calls, play } = fakeParts(audio([['quiet', 8500]]), () => 'never');
    const { cb, ended, log } = callbacks();
    await startDictation(cb, parts);
    play();
    expect(await ended).toBe('');
    expect(calls).toEqual([]);
    expect(log).toEqual(['micOff', 'end:']);
  });

  test('speech, a cut and the end: segments are joined by single spaces', async () => {
    let n = 0;
    const { parts, play } = fakeParts(audio([['speech', 1000], ['quiet', 900], ['speech', 800], ['quiet', 1600]]), () => `part${++n}`);
    const { cb, ended, log } = callbacks();
    await startDictation(cb, parts);
    play();
    const text = await ended;
    expect(text.split(' ').length).toBeGreaterThanOrEqual(2);
    expect(log).toContain('pausing:true');
    expect(log.indexOf('micOff')).toBeLessThan(log.findIndex((l) => l.startsWith('end:')));
  });

  test('a cancel calls nothing back', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { parts, play } = fakeParts(audio([['speech', 1000], ['quiet', 1600]]), () => 'late words');
    parts.transcribe = async () => {
      await gate;
      return 'late words';
    };
    const { cb, log } = callbacks();
    const dictation = await startDictation(cb, parts);
    play();
    dictation.cancel();
    release();
    await new Promise((r) => setTimeout(r, 300));
    expect(log.filter((l) => !l.startsWith('pausing') && l !== 'micOff')).toEqual([]);
  });
});

class FakeWorker implements SpeechWorker {
  static made: FakeWorker[] = [];
  posted: unknown[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(message: unknown): void {
    this.posted.push(message);
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(data: WorkerReply): void {
    this.onmessage?.({ data } as MessageEvent<WorkerReply>);
  }
}

describe('the worker driver', () => {
  beforeEach(() => {
    setSpeechEnabled(false); // stops what an earlier test left running
    FakeWorker.made = [];
    setSpeechWorkerFactory(() => new FakeWorker());
    Object.assign(speechStore, { enabled: false, model: 'base', downloaded: null });
    Object.assign(speechDownloadStore, { downloading: false, loaded: 0, total: 0, error: '' });
  });
  afterEach(() => localStorage.clear());

  test('switching on downloads once however often it is asked; progress lands in the store', async () => {
    setSpeechEnabled(true);
    const again = downloadModel();
    expect(FakeWorker.made).toHaveLength(1);
    const worker = FakeWorker.made[0];
    expect(worker.posted).toEqual([{ type: 'prepare', repo: 'onnx-community/whisper-base.en', download: true }]);
    worker.reply({ type: 'progress', loaded: 10, total: 100 });
    expect([speechDownloadStore.loaded, speechDownloadStore.total]).toEqual([10, 100]);
    worker.reply({ type: 'ready' });
    await again;
    expect(speechStore.downloaded).toBe('base');
    expect(worker.terminated).toBe(true);
    expect(JSON.parse(localStorage.getItem('quor.speech') ?? '{}')).toEqual({ enabled: true, model: 'base', downloaded: 'base' });
  });

  test('a cancelled download leaves no error; a failed one keeps its text', async () => {
    setSpeechEnabled(true);
    await cancelModelDownload();
    expect(speechDownloadStore.error).toBe('');
    expect(speechDownloadStore.downloading).toBe(false);
    const failing = downloadModel();
    FakeWorker.made.at(-1)?.reply({ type: 'error', message: 'Could not download the speech runtime (404)' });
    await failing;
    expect(speechDownloadStore.error).toBe('Could not download the speech runtime (404)');
    expect(speechStore.downloaded).toBe(null);
  });

  test('a model missing from the cache unsets the download and says so', async () => {
    Object.assign(speechStore, { enabled: true, model: 'tiny', downloaded: 'tiny' });
    const result = transcribe(new Float32Array(16));
    FakeWorker.made[0].reply({ type: 'error', message: 'The speech model is not downloaded on this device' });
    await expect(result).rejects.toThrow(
      'The speech model could not be loaded — download it again in Settings. (The speech model is not downloaded on this device)',
    );
    expect(speechStore.downloaded).toBe(null);
    await expect(transcribe(new Float32Array(16))).rejects.toThrow('Speech to text is not set up');
  });

  test('transcriptions are answered by id, the buffer handed over', async () => {
    Object.assign(speechStore, { enabled: true, model: 'tiny', downloaded: 'tiny' });
    const samples = new Float32Array(32);
    const result = transcribe(samples);
    const worker = FakeWorker.made[0];
    expect(worker.posted[0]).toEqual({ type: 'prepare', repo: 'onnx-community/whisper-tiny.en', download: false });
    worker.reply({ type: 'ready' });
    await vi.waitFor(() => expect(worker.posted).toHaveLength(2));
    const request = worker.posted[1] as { type: string; id: number };
    expect(request.type).toBe('transcribe');
    worker.reply({ type: 'result', id: request.id, text: 'hello' });
    expect(await result).toBe('hello');
  });

  test('choosing another model stops the worker and fails what waited with "Stopped"', async () => {
    Object.assign(speechStore, { enabled: true, model: 'tiny', downloaded: 'tiny' });
    const result = transcribe(new Float32Array(8));
    chooseSpeechModel('tiny'); // the same: nothing happens
    expect(FakeWorker.made[0].terminated).toBe(false);
    chooseSpeechModel('base');
    await expect(result).rejects.toThrow('Stopped');
    expect(speechStore.downloaded).toBe('tiny');
    await vi.waitFor(() => expect(FakeWorker.made).toHaveLength(2));
    expect(FakeWorker.made[1].posted[0]).toEqual({ type: 'prepare', repo: 'onnx-community/whisper-base.en', download: true });
    await cancelModelDownload();
  });
});
