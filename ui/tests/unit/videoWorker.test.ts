import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

type Receive = typeof import('../../src/shell/video/receive.svelte');
let receive: Receive;
let PeerVideo: typeof import('../../src/views/voice/PeerVideo.svelte').default;
// Loaded afresh with the page's modules, so the views run on the same runtime.
let svelte: typeof import('svelte');

interface Sent {
  type: string;
  key?: string;
  id?: number;
  view?: number;
  canvas?: unknown;
}

// The video worker as the page sees it: what the page sends, and answers the test gives.
class RecordingWorker {
  static all: RecordingWorker[] = [];
  sent: Sent[] = [];
  transferred: unknown[] = [];
  terminated = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string }) => void) | null = null;
  constructor() {
    RecordingWorker.all.push(this);
  }
  postMessage(message: Sent, transfer: unknown[] = []) {
    this.sent.push(message);
    this.transferred.push(...transfer);
  }
  terminate() {
    this.terminated = true;
  }
  answer(data: unknown) {
    this.onmessage?.({ data });
  }
}

// Decoders for the page's own decoding once the worker is given up.
class PageDecoder {
  static made = 0;
  state = 'unconfigured';
  constructor(private init: { output: (frame: unknown) => void }) {
    PageDecoder.made += 1;
  }
  configure() {
    this.state = 'configured';
  }
  decode() {
    this.init.output({ timestamp: 0, displayWidth: 32, displayHeight: 18, close() {} });
  }
  close() {
    this.state = 'closed';
  }
}

const handedOver = new WeakSet<HTMLCanvasElement>();

beforeEach(async () => {
  vi.resetModules();
  RecordingWorker.all = [];
  PageDecoder.made = 0;
  vi.stubGlobal('Worker', RecordingWorker);
  vi.stubGlobal('OffscreenCanvas', class {});
  vi.stubGlobal('VideoDecoder', PageDecoder);
  vi.stubGlobal('EncodedVideoChunk', class { constructor(init: object) { Object.assign(this, init); } });
  Object.defineProperty(HTMLCanvasElement.prototype, 'transferControlToOffscreen', {
    configurable: true,
    value(this: HTMLCanvasElement) {
      handedOver.add(this);
      return { offscreenOf: this };
    },
  });
  receive = await import('../../src/shell/video/receive.svelte');
  PeerVideo = (await import('../../src/views/voice/PeerVideo.svelte')).default;
  svelte = await import('svelte');
});

afterEach(() => {
  delete (HTMLCanvasElement.prototype as { transferControlToOffscreen?: unknown }).transferControlToOffscreen;
  vi.unstubAllGlobals();
});

const worker = () => RecordingWorker.all[0];
const chunk = (node: string, layer: number, key: boolean, sequence: number) => receive.onVideoChunk(node, layer, key, 0, 'AAAA', sequence);

describe('decoding in the video worker', () => {
  test('chunks go to the worker; a layer has video once the worker says a frame came, and a dropped layer\'s late frames do not count for the next one', () => {
    expect(receive.videoDrawing.inWorker).toBe(true);
    chunk('n', 0, true, 1);
    expect(worker().sent).toEqual([{ type: 'chunk', key: 'n/0', id: 1, keyframe: true, timestamp: 0, data: 'AAAA', sequence: 1 }]);
    expect(receive.hasVideo('n')).toBe(false);
    worker().answer({ type: 'frame', key: 'n/0', id: 1, interval: 33.3 });
    expect(receive.hasVideo('n')).toBe(true);
    expect(receive.frameInterval('n')).toBe(33.3);
    expect(PageDecoder.made).toBe(0);

    receive.dropVideoLayer('n', 0);
    expect(worker().sent.at(-1)).toEqual({ type: 'drop', key: 'n/0' });
    expect(receive.decodingLayers()).toEqual([]);
    chunk('n', 0, true, 5);
    expect(worker().sent.at(-1)).toMatchObject({ type: 'chunk', key: 'n/0', id: 2 });
    worker().answer({ type: 'frame', key: 'n/0', id: 1, interval: 33.3 });
    expect(receive.hasVideo('n')).toBe(false);
    worker().answer({ type: 'frame', key: 'n/0', id: 2, interval: null });
    expect(receive.hasVideo('n')).toBe(true);
  });

  test('a view hands its canvas to the worker once and draws nothing itself; taking it down tells the worker', () => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
    const target = document.createElement('div');
    const view = svelte.mount(PeerVideo, { target, props: { nodeId: 'n', layer: 2 } });
    svelte.flushSync();
    const canvas = target.querySelector('canvas')!;
    expect(handedOver.has(canvas)).toBe(true);
    const handed = worker().sent.filter((m) => m.type === 'view');
    expect(handed).toHaveLength(1);
    expect(handed[0]).toMatchObject({ key: 'n/2', canvas: { offscreenOf: canvas } });
    expect(worker().transferred).toEqual([{ offscreenOf: canvas }]);
    chunk('n', 2, true, 1);
    worker().answer({ type: 'frame', key: 'n/2', id: 1, interval: null });
    svelte.flushSync();
    svelte.unmount(view);
    expect(worker().sent.at(-1)).toEqual({ type: 'unview', view: handed[0].view });
    expect(getContext).not.toHaveBeenCalled();
  });

  test('a worker that cannot decode hands the decoding back to the page, and a view gets a canvas of its own again', () => {
    const target = document.createElement('div');
    const view = svelte.mount(PeerVideo, { target, props: { nodeId: 'n', layer: 0 } });
    svelte.flushSync();
    const first = target.querySelector('canvas')!;
    chunk('n', 0, true, 1);
    worker().answer({ type: 'unsupported' });
    svelte.flushSync();
    expect(receive.videoDrawing.inWorker).toBe(false);
    expect(worker().terminated).toBe(true);
    expect(receive.decodingLayers()).toEqual([]);
    const second = target.querySelector('canvas')!;
    expect(second).not.toBe(first);
    expect(handedOver.has(second)).toBe(false);
    // The next key chunk decodes in the page.
    chunk('n', 0, true, 2);
    expect(PageDecoder.made).toBe(1);
    expect(receive.hasVideo('n')).toBe(true);
    expect(worker().sent.filter((m) => m.type === 'chunk')).toHaveLength(1);
    svelte.unmount(view);
  });
});

// The first look at VideoDecoder in the real engine waits for its media
// start, which the window's first paint must not wait for.
test('the page looks at VideoDecoder only when video first comes', async () => {
  vi.resetModules();
  let looks = 0;
  Object.defineProperty(globalThis, 'VideoDecoder', {
    configurable: true,
    get() {
      looks += 1;
      return PageDecoder;
    },
  });
  try {
    const fresh = await import('../../src/shell/video/receive.svelte');
    await import('../../src/views/voice/PeerVideo.svelte');
    expect(looks).toBe(0);
    fresh.onVideoChunk('n', 0, true, 0, 'AAAA', 1);
    expect(looks).toBeGreaterThan(0);
    expect(fresh.videoDrawing.inWorker).toBe(true);
  } finally {
    delete (globalThis as { VideoDecoder?: unknown }).VideoDecoder;
  }
});
