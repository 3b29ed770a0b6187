import { describe, expect, test, vi } from 'vitest';
import { ChunkSender, sequenceNewer, type EncodedChunk } from '../../src/shell/video/chunkSender';
import {
  DEFAULT_VIDEO_PREFS,
  adapterName,
  av1CodecFor,
  cameraCeilingFor,
  capTier,
  encoderBitrate,
  planVideo,
  profileFor,
  profileText,
  uploadBudget,
  videoPrefsFromSettings,
  type VideoPrefs,
} from '../../src/shell/video/plan';

const prefs = (more: Partial<VideoPrefs> = {}): VideoPrefs => ({ ...DEFAULT_VIDEO_PREFS, ...more });

describe('video planning', () => {
  test.each([
    ['camera alone, 10 Mbps, 4 others', 'camera', prefs({ uploadMbps: 10 }), 4, false, 1_686_000, 'high'],
    ['camera beside a screen', 'camera', prefs({ uploadMbps: 10 }), 4, true, 562_000, 'balanced'],
    ['no upload set', 'camera', prefs(), 9, true, null, 'high'],
    ['no upload set, checked at balanced', 'camera', prefs({ check: { camera: 'balanced', screen: 'light' } }), 9, false, null, 'balanced'],
    ['a tiny upload floors the budget and falls to light', 'camera', prefs({ uploadMbps: 0.1 }), 3, false, 150_000, 'light'],
    ['a fixed tier ignores the budget', 'screen', prefs({ uploadMbps: 0.1, screen: 'highest' }), 3, false, 150_000, 'highest'],
    ['a zero upload means none', 'screen', prefs({ uploadMbps: 0 }), 1, false, null, 'high'],
  ] as const)('%s', (_, source, p, peers, other, budget, tier) => {
    const plan = planVideo(source, p, peers, other);
    expect(plan.budget).toBe(budget);
    expect(plan.tier).toBe(tier);
  });

  test('peers are whole and at least one', () => {
    expect(uploadBudget(10, 0, 1)).toBe(uploadBudget(10, 1, 1));
    expect(uploadBudget(10, 2.9, 1)).toBe(uploadBudget(10, 2, 1));
  });

  test.each([
    ['screen', 'high', '60', 60, 5_759_723],
    ['screen', 'highest', '60', 60, 10_000_000],
    ['screen', 'light', '30', 30, 1_500_000],
    ['camera', 'light', '60', 15, 250_000],
  ] as const)('%s %s at a %s fps setting: %i fps, %i bit/s', (source, tier, screenFps, fps, bitrate) => {
    expect(profileFor(source, tier, { screenFps })).toMatchObject({ fps, bitrate });
  });

  test('a 1280x720 camera under the highest plan is capped to high at 1.2 Mbps', () => {
    const ceiling = cameraCeilingFor(720);
    expect(capTier('highest', ceiling)).toBe('high');
    expect(capTier('light', ceiling)).toBe('light');
    expect(encoderBitrate(profileFor('camera', 'high', prefs()), 1280, 720, 30, null)).toBe(1_200_000);
    expect(cameraCeilingFor(200)).toBe('light');
  });

  test('the encoder rate scales with pixels, stays above the floor and within the budget', () => {
    const high = profileFor('camera', 'high', prefs());
    expect(encoderBitrate(high, 640, 360, 30, null)).toBe(Math.round(1_200_000 * 0.25 ** 0.75));
    expect(encoderBitrate(high, 1920, 1080, 60, null)).toBe(1_200_000);
    expect(encoderBitrate(high, 1280, 720, 30, 500_000)).toBe(500_000);
    expect(encoderBitrate(high, 16, 16, 30, 100_000)).toBe(150_000);
  });

  test.each([
    [1920, 1080, 30, 'av01.0.08M.08'],
    [1920, 1080, 60, 'av01.0.09M.08'],
    [3840, 2160, 30, 'av01.0.12M.08'],
    [3840, 2160, 60, 'av01.0.13M.08'],
    [640, 360, 15, 'av01.0.08M.08'],
    [7680, 4320, 30, 'av01.0.14M.08'],
  ])('av1CodecFor(%i, %i, %i) is %s', (w, h, fps, codec) => {
    expect(av1CodecFor(w, h, fps)).toBe(codec);
  });

  test.each([
    [{ width: 1280, height: 720, fps: 30, bitrate: 1_200_000 }, '720p at 30 fps, up to 1.2 Mbps'],
    [{ width: 3840, height: 2160, fps: 30, bitrate: 10_000_000 }, '4K at 30 fps, up to 10 Mbps'],
    [{ width: 640, height: 360, fps: 15, bitrate: 250_000 }, '360p at 15 fps, up to 0.25 Mbps'],
    [{ width: 1920, height: 1080, fps: 30, bitrate: 3_000_000 }, '1080p at 30 fps, up to 3 Mbps'],
    [{ width: 960, height: 540, fps: 24, bitrate: 600_000 }, '540p at 24 fps, up to 0.6 Mbps'],
  ])('profileText %o', (profile, text) => {
    expect(profileText(profile)).toBe(text);
  });

  test.each([
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)', 'NVIDIA GeForce RTX 3060'],
    ['ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)', 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)'],
    ['ANGLE (Apple M1)', 'Apple M1'],
    ['  llvmpipe (LLVM 15.0.6, 256 bits) ', 'llvmpipe (LLVM 15.0.6, 256 bits)'],
  ])('adapterName(%s)', (text, name) => {
    expect(adapterName(text)).toBe(name);
  });

  test('preferences from the settings record', () => {
    expect(videoPrefsFromSettings({})).toEqual(DEFAULT_VIDEO_PREFS);
    expect(
      videoPrefsFromSettings({ cameraQuality: 'light', screenQuality: 'bogus', screenFps: '60', uploadMbps: 2.5, videoCheck: { camera: 'high', screen: 'balanced' } }),
    ).toEqual({ camera: 'light', screen: 'auto', screenFps: '60', uploadMbps: 2.5, check: { camera: 'high', screen: 'balanced' } });
  });
});

describe('sequence numbers', () => {
  test.each([
    [5, 4, true],
    [4, 5, false],
    [4, 4, false],
    [0, 0xffffffff, true],
    [0xffffffff, 0, false],
    [3, 0xfffffffe, true],
  ])('%i after %i: %s', (a, b, newer) => {
    expect(sequenceNewer(a, b)).toBe(newer);
  });
});

describe('chunk sender', () => {
  const chunk = (key: boolean, n: number): EncodedChunk => ({ key, data: new Uint8Array([n]) });

  function harness() {
    const sent: number[] = [];
    const waiting: { resolve: () => void; reject: (e: unknown) => void; n: number }[] = [];
    const askKey = vi.fn();
    const sender = new ChunkSender(
      (c) =>
        new Promise<void>((resolve, reject) => {
          waiting.push({ resolve, reject, n: c.data[0] });
        }).then(() => {
          sent.push(c.data[0]);
        }),
      askKey,
    );
    const settle = async (fail = false) => {
      const next = waiting.shift();
      if (fail) next?.reject('the call is gone');
      else next?.resolve();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { sent, waiting, askKey, sender, settle };
  }

  test('a stalled native side holds 15; the 16th drops deltas until a key, asking for one', async () => {
    const h = harness();
    h.sender.push(chunk(true, 0));
    for (let i = 1; i < 15; i++) h.sender.push(chunk(false, i));
    expect(h.sender.pending).toBe(15);
    expect(h.askKey).not.toHaveBeenCalled();
    h.sender.push(chunk(false, 15));
    expect(h.askKey).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 15; i++) await h.settle();
    h.sender.push(chunk(false, 16));
    expect(h.askKey).toHaveBeenCalledTimes(2);
    h.sender.push(chunk(true, 17));
    h.sender.push(chunk(false, 18));
    await h.settle();
    await h.settle();
    expect(h.sent).toEqual([...Array(15).keys(), 17, 18]);
  });

  test.each([
    // bytes, key chunk, sent
    [2_097_141, false, true],
    [2_097_141, true, true],
    [2_097_142, false, false],
    [2_097_142, true, false],
    [2_097_153, true, false],
  ])('a chunk of %i bytes (key %s) is sent: %s; after a dropped one deltas wait for a key', async (bytes, key, sent) => {
    const h = harness();
    h.sender.push(chunk(true, 0));
    const big = new Uint8Array(bytes);
    big[0] = 1;
    h.sender.push({ key, data: big });
    h.sender.push(chunk(false, 2));
    h.sender.push(chunk(true, 3));
    for (let i = 0; i < 4; i++) await h.settle();
    expect(h.sent).toEqual(sent ? [0, 1, 2, 3] : [0, 3]);
    expect(h.askKey).toHaveBeenCalledTimes(sent ? 0 : 2);
  });

  test('after a failed send deltas are skipped until a key gets through', async () => {
    const h = harness();
    h.sender.push(chunk(true, 0));
    h.sender.push(chunk(false, 1));
    h.sender.push(chunk(false, 2));
    await h.settle(true);
    // The queued delta is skipped; new deltas are dropped until the next key.
    h.sender.push(chunk(false, 3));
    expect(h.askKey).toHaveBeenCalled();
    h.sender.push(chunk(true, 4));
    await h.settle();
    h.sender.push(chunk(false, 5));
    await h.settle();
    expect(h.sent).toEqual([4, 5]);
    expect(h.waiting).toEqual([]);
  });
});

describe('call settings', async () => {
  const { meterPosition, levelAtPosition } = await import('../../src/settings/meter');
  const { throttle } = await import('../../src/settings/throttle');
  const { parseUpload, uploadSummary, aboveCheckText, automaticText } = await import('../../src/settings/videoTexts');
  const { trialBudget, trialText, checkMachine } = await import('../../src/settings/machineCheck');

  test.each([
    [0, 0],
    [-1, 0],
    [0.0005, 0],
    [0.001, 0],
    [0.1, 66.7],
    [1, 100],
    [2, 100],
  ])('a level of %f draws at %f %%', (level, position) => {
    expect(meterPosition(level)).toBeCloseTo(position, 1);
  });

  test('the threshold slider reads the meter scale', () => {
    expect(levelAtPosition(50)).toBeCloseTo(0.0316, 4);
    expect(levelAtPosition(0)).toBe(0);
    expect(meterPosition(levelAtPosition(37))).toBeCloseTo(37, 9);
  });

  test('a drag sends once at once and once more with the last value within 80 ms', () => {
    vi.useFakeTimers();
    try {
      let value = 0;
      const sent: number[] = [];
      const send = throttle(() => sent.push(value), 80);
      for (value = 1; value <= 5; value++) send();
      value = 5;
      expect(sent).toEqual([1]);
      vi.advanceTimersByTime(80);
      expect(sent).toEqual([1, 5]);
      vi.advanceTimersByTime(200);
      expect(sent).toEqual([1, 5]);
      send();
      expect(sent).toEqual([1, 5, 5]);
    } finally {
      vi.useRealTimers();
    }
  });

  test.each([
    ['2,5', 2.5],
    [' 10 ', 10],
    ['0', null],
    ['-3', null],
    ['fast', null],
    ['', null],
  ])('upload %j reads as %j', (text, mbps) => {
    expect(parseUpload(text)).toBe(mbps);
  });

  test.each([
    [30, 45, 1000],
    [15, 23, 1022.2],
    [2, 6, 2000],
  ])('a trial at %i fps encodes %i frames within %f ms', (fps, frames, ms) => {
    const budget = trialBudget(fps);
    expect(budget.frames).toBe(frames);
    expect(budget.allowedMs).toBeCloseTo(ms, 1);
  });

  test('section texts', () => {
    expect(uploadSummary(prefs(), 1)).toBeNull();
    expect(uploadSummary(prefs({ uploadMbps: 10 }), 4)).toBe(
      'With 4 other people in the call, the camera sends each of them up to 1.2 Mbps and a shared screen up to 1.5 Mbps.',
    );
    expect(aboveCheckText('highest', 'balanced')).toBe(
      'This machine kept up with Balanced when it was checked. Above that, people may see fewer frames than this promises.',
    );
    expect(aboveCheckText('light', 'balanced')).toBeNull();
    expect(aboveCheckText('auto', 'light')).toBeNull();
    expect(automaticText('camera', prefs({ camera: 'light', uploadMbps: 10 }), 4, true)).toBe('Automatic — 540p at 24 fps now');
    expect(trialText({ kind: 'screen', tier: 'highest', fps: 0, passed: false })).toBe(
      'Screen, Highest (4K at 30 fps): the encoder would not take this size — too slow',
    );
    expect(trialText({ kind: 'camera', tier: 'high', fps: 61.6, passed: true })).toBe('Camera, High (720p at 30 fps): 62 fps, needed 45 — kept up');
  });

  test('a machine that keeps up with nothing gets light for both, every tier tried', async () => {
    vi.stubGlobal('VideoEncoder', { isConfigSupported: async () => ({ supported: false }) });
    vi.stubGlobal('OffscreenCanvas', class {});
    vi.stubGlobal('navigator', { hardwareConcurrency: 8 });
    try {
      const steps: string[] = [];
      const result = await checkMachine(async () => ({ cpu: 'Ryzen', threads: 0 }), (t) => steps.push(t), async (p) => p.fps);
      expect(result).toMatchObject({ camera: 'light', screen: 'light', cpu: 'Ryzen', threads: 8, hardwareEncoder: false });
      expect(result.trials).toHaveLength(8);
      expect(result.trials.every((t) => !t.passed)).toBe(true);
      expect(steps[0]).toBe('Trying the camera at 1080p 30 fps…');
      const passing = await checkMachine(async () => ({}), () => {}, async (p) => (p.height <= 900 ? p.fps * 1.5 : 0));
      expect([passing.camera, passing.screen]).toEqual(['high', 'balanced']);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('a page without VideoEncoder runs no trial', async () => {
    vi.stubGlobal('VideoEncoder', undefined);
    vi.stubGlobal('OffscreenCanvas', class {});
    try {
      const trial = vi.fn(async () => 60);
      await expect(checkMachine(async () => ({}), () => {}, trial)).rejects.toThrow('this system cannot encode video');
      expect(trial).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

// The page's own check: the native side takes VideoEncoder away where the
// engine's encoder cannot run, and media_support says nothing of encoding.
describe('whether the page can send video', () => {
  const camera = { mediaDevices: { getUserMedia: async () => new MediaStream() } };
  test.each([
    ['an encoder, a camera and an offscreen canvas', class {}, camera, class {}, true, true],
    ['no encoder', undefined, camera, class {}, false, false],
    ['no camera access', class {}, {}, class {}, false, true],
    ['no offscreen canvas', class {}, camera, undefined, true, false],
  ])('%s', async (_, encoder, navigator, canvas, canSend, canCheck) => {
    vi.resetModules();
    const { installFakeBridge } = await import('../support/fake-bridge.js');
    installFakeBridge({ answers: { media_support: { canPlayVideo: true, canShowCamera: true, missing: [] } } });
    vi.stubGlobal('VideoEncoder', encoder);
    vi.stubGlobal('OffscreenCanvas', canvas);
    vi.stubGlobal('navigator', navigator);
    try {
      const { canEncodeVideo, requireEncoding } = await import('../../src/shell/video/source');
      const { canCheckMachine } = await import('../../src/settings/machineCheck');
      // Known at once, without waiting for the native side.
      expect(canEncodeVideo()).toBe(canSend);
      if (canSend) expect(() => requireEncoding()).not.toThrow();
      else expect(() => requireEncoding()).toThrow('this system cannot encode video');
      expect(canCheckMachine()).toBe(canCheck);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('a new frame size gets a new encoder', () => {
  interface HeldChunk {
    key: boolean;
    emit(): void;
  }
  // Records configure and encode calls; chunks wait until the test releases
  // them, and a chunk is a key only when the sender asks for one, so nothing
  // here stands in for the page's own key rules.
  class FakeEncoder {
    static made: FakeEncoder[] = [];
    static isConfigSupported = async () => ({ supported: true });
    state = 'unconfigured';
    encodeQueueSize = 0;
    configs: VideoEncoderConfig[] = [];
    asked: boolean[] = [];
    held: HeldChunk[] = [];
    constructor(private readonly init: VideoEncoderInit) {
      FakeEncoder.made.push(this);
    }
    configure(config: VideoEncoderConfig) {
      this.configs.push(config);
      this.state = 'configured';
    }
    encode(_frame: unknown, options?: VideoEncoderEncodeOptions) {
      const key = options?.keyFrame === true;
      this.asked.push(key);
      const chunk = { type: key ? 'key' : 'delta', byteLength: 3, copyTo: (d: Uint8Array) => d.set([1, 2, 3]) };
      this.held.push({ key, emit: () => this.init.output(chunk as unknown as EncodedVideoChunk, {}) });
    }
    release() {
      for (const chunk of this.held.splice(0)) chunk.emit();
    }
    async flush() {}
    close() {
      this.state = 'closed';
    }
  }

  test('a size change closes the encoder and the new one starts with a key; a rate change keeps it', async () => {
    vi.resetModules();
    const { installFakeBridge } = await import('../support/fake-bridge.js');
    const fake = installFakeBridge({
      answers: { media_support: { canPlayVideo: true, canShowCamera: true, missing: [] }, send_video_chunk: null },
    });
    FakeEncoder.made = [];
    let frames!: ReadableStreamDefaultController<unknown>;
    const readable = new ReadableStream({ start: (c) => void (frames = c) });
    vi.stubGlobal('VideoEncoder', FakeEncoder);
    vi.stubGlobal('MediaStreamTrackProcessor', class {
      readable = readable;
    });
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: async () => null } });
    const track = {
      contentHint: '',
      readyState: 'live',
      getSettings: () => ({ width: 1280, height: 720, frameRate: 30 }),
      applyConstraints: async () => {},
      addEventListener: () => {},
      stop: () => {},
    };
    const stream = { getVideoTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream;
    const source = await import('../../src/shell/video/source');
    const { planInputs } = await import('../../src/shell/video/stores.svelte');
    planInputs.prefs = { ...planInputs.prefs, camera: 'high', uploadMbps: null };
    planInputs.peers = 1;
    let at = 0;
    const frame = (width: number, height: number) => {
      at += 100_000;
      frames.enqueue({ timestamp: at, displayWidth: width, displayHeight: height, close: () => {} });
    };
    const sent = () =>
      fake.calls.filter((c) => c.cmd === 'send_video_chunk').map((c) => (c.args as { layer: number; keyframe: boolean }));
    try {
      await source.requireEncoding();
      await source.startSource('camera', async () => stream);
      const first = FakeEncoder.made[0];
      frame(1280, 720);
      frame(1280, 720);
      await vi.waitFor(() => expect(first.asked).toEqual([true, false]));
      first.release();
      await vi.waitFor(() => expect(sent()).toHaveLength(2));

      // A lower upload budget changes only the rate: the same encoder is configured again.
      planInputs.prefs = { ...planInputs.prefs, uploadMbps: 1.5 };
      source.replan('camera');
      await vi.waitFor(() => expect(first.configs).toHaveLength(2));
      expect(first.configs[1]).toMatchObject({ width: 1280, height: 720, bitrate: 986_000 });
      expect(FakeEncoder.made).toHaveLength(1);
      expect(first.state).toBe('configured');

      // A delta still inside the old encoder when the size changes.
      frame(1280, 720);
      await vi.waitFor(() => expect(first.asked).toHaveLength(3));
      frame(640, 360);
      await vi.waitFor(() => expect(FakeEncoder.made).toHaveLength(2));
      const second = FakeEncoder.made[1];
      expect(first.state).toBe('closed');
      expect(second.configs).toEqual([expect.objectContaining({ width: 640, height: 360, codec: 'av01.0.08M.08' })]);
      frame(640, 360);
      frame(640, 360);
      await vi.waitFor(() => expect(second.asked).toEqual([true, false]));
      // The old encoder's late delta must not follow the new key.
      first.release();
      second.release();
      await vi.waitFor(() => expect(sent()).toHaveLength(4));
      expect(sent().map((c) => [c.layer, c.keyframe])).toEqual([
        [0, true],
        [0, false],
        [0, true],
        [0, false],
      ]);
    } finally {
      source.stopSource('camera');
      vi.unstubAllGlobals();
    }
  });
});
