import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { closeAllDecoders, dropVideoLayer, onVideoChunk } from '../../src/shell/video/receive.svelte';
import PeerVideo from '../../src/views/voice/PeerVideo.svelte';

// A decoder that hands every chunk straight back as a frame, and a view's
// canvas that only counts the frames drawn onto it: what is under test is
// how often a view turns frames into pixels.
const drawnFrames: number[] = [];
const closedFrames: number[] = [];

class CountingDecoder {
  state = 'unconfigured';
  constructor(private readonly init: { output: (frame: unknown) => void }) {}
  configure() {
    this.state = 'configured';
  }
  decode(chunk: { timestamp: number }) {
    this.init.output({ timestamp: chunk.timestamp, displayWidth: 64, displayHeight: 36, close: () => closedFrames.push(chunk.timestamp) });
  }
  close() {
    this.state = 'closed';
  }
}

beforeEach(() => {
  drawnFrames.length = 0;
  closedFrames.length = 0;
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  vi.stubGlobal('VideoDecoder', CountingDecoder);
  vi.stubGlobal('EncodedVideoChunk', class { constructor(init: object) { Object.assign(this, init); } });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage: (frame: { timestamp: number }) => drawnFrames.push(frame.timestamp),
  } as never);
});

afterEach(() => {
  closeAllDecoders();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Feeds `frames` frames filmed `filmedMs` apart, arriving `arrivingMs` apart, to a mounted view; the timestamps it drew. */
function play(frames: number, filmedMs: number, arrivingMs: number): number[] {
  const view = mount(PeerVideo, { target: document.createElement('div'), props: { nodeId: 'ann', layer: 0 } });
  flushSync();
  for (let i = 0; i < frames; i++) {
    onVideoChunk('ann', 0, i === 0, Math.round(i * filmedMs * 1000), btoa('chunk'), i + 1);
    flushSync();
    vi.advanceTimersByTime(arrivingMs);
  }
  vi.advanceTimersByTime(200);
  unmount(view);
  return drawnFrames.map((t) => Math.round(t / 1000 / filmedMs));
}

describe('a peer video view', () => {
  test('a steady 30 fps stream is drawn frame by frame, late arrivals included', () => {
    expect(play(12, 33.333, 33)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    drawnFrames.length = 0;
    // Frames held up on the way arrive in pairs: the second of each is the newest when the display refreshes.
    expect(play(8, 33.333, 0).at(-1)).toBe(7);
  });

  test.each([
    // frames, filmed ms apart, arriving ms apart, at most drawn
    [60, 33.333, 4, 10],
    [60, 16.667, 4, 17],
  ])('a burst of %i frames filmed %f ms apart arriving every %i ms draws at most %i, the last among them', (frames, filmed, arriving, most) => {
    const drawn = play(frames, filmed, arriving);
    expect(drawn.length).toBeGreaterThan(1);
    expect(drawn.length).toBeLessThanOrEqual(most);
    expect(drawn.at(-1)).toBe(frames - 1);
  });
});

describe('the frames a layer holds', () => {
  test('only the newest is held: older ones close as newer come, a view opened later draws it, and it closes when the layer goes', () => {
    for (let i = 0; i < 3; i++) onVideoChunk('bo', 0, i === 0, i * 1000, btoa('chunk'), i + 1);
    expect(closedFrames).toEqual([0, 1000]);
    const view = mount(PeerVideo, { target: document.createElement('div'), props: { nodeId: 'bo', layer: 0 } });
    flushSync();
    vi.advanceTimersByTime(50);
    expect(drawnFrames).toEqual([2000]);
    dropVideoLayer('bo', 0);
    expect(closedFrames).toEqual([0, 1000, 2000]);
    flushSync();
    vi.advanceTimersByTime(50);
    expect(drawnFrames).toEqual([2000]);
    unmount(view);
  });
});

describe('a decoder catching up', () => {
  // A decoder that keeps its frames until the test lets them out, as one
  // working through a burst of chunks after a stall does.
  const waiting: Array<() => void> = [];
  class LaggingDecoder extends CountingDecoder {
    decode(chunk: { timestamp: number }) {
      waiting.push(() => super.decode(chunk));
    }
  }
  const letOut = (n: number) => waiting.splice(0, n).forEach((output) => output());

  test('a view waits while frames are still queued behind the newest, draws the newest once caught up, and at least every 200 ms meanwhile', () => {
    waiting.length = 0;
    vi.stubGlobal('VideoDecoder', LaggingDecoder);
    const view = mount(PeerVideo, { target: document.createElement('div'), props: { nodeId: 'cy', layer: 0 } });
    flushSync();
    for (let i = 0; i < 30; i++) onVideoChunk('cy', 0, i === 0, Math.round(i * 33_333), btoa('chunk'), i + 1);
    const step = (frames: number, ms: number) => {
      letOut(frames);
      flushSync();
      vi.advanceTimersByTime(ms);
    };
    // The first frame shows; the next ones, with more queued behind them, wait (110 ms).
    step(1, 20);
    for (let i = 0; i < 9; i++) step(1, 10);
    expect(drawnFrames.map((t) => Math.round(t / 33_333))).toEqual([0]);
    // Still behind 200 ms after the first drawing (frames 20 to 22 come out then): the newest then shows, once.
    for (let i = 0; i < 13; i++) step(1, 10);
    const drawn = drawnFrames.map((t) => Math.round(t / 33_333));
    expect(drawn).toHaveLength(2);
    expect(drawn[1]).toBeGreaterThanOrEqual(20);
    expect(drawn[1]).toBeLessThanOrEqual(22);
    // Caught up: the newest shows at once.
    step(10, 50);
    expect(drawnFrames.map((t) => Math.round(t / 33_333)).at(-1)).toBe(29);
    unmount(view);
  });
});
