// Other participants' video in the page: one decoder per sender and layer,
// closed when the sender leaves or stops that layer. Where the engine can,
// decoding and drawing run in the video worker on canvases the views hand
// over, and the page only hears that a frame came; elsewhere the page
// decodes and its views draw the newest frame themselves.

import type { FromVideoWorker, ToVideoWorker } from './drawWorker';
import { LayerDecoders } from './layerDecoders';

/** Bumped whenever a frame is decoded or a decoder goes, so views redraw. */
export const videoFramesStore = $state({ tick: 0 });

function canDrawInWorker(): boolean {
  return (
    typeof Worker !== 'undefined' &&
    typeof OffscreenCanvas !== 'undefined' &&
    typeof VideoDecoder !== 'undefined' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    'transferControlToOffscreen' in HTMLCanvasElement.prototype
  );
}

const workerFailed = $state({ now: false });
let workerCanDraw: boolean | null = null;

/**
 * Whether the worker draws; it turns false for good if the worker cannot start or decode, and views then draw themselves.
 * Asked on first use, not as the page loads: the first look at VideoDecoder waits for the engine's media start.
 */
export const videoDrawing = {
  get inWorker(): boolean {
    workerCanDraw ??= canDrawInWorker();
    return workerCanDraw && !workerFailed.now;
  },
};

const keyOf = (nodeId: string, layer: number) => `${nodeId}/${layer}`;

// --- decoding in the page

const pageDecoders = new LayerDecoders(() => (videoFramesStore.tick += 1));

// --- decoding in the worker

interface WorkerLayer {
  id: number;
  version: number;
  interval: number | null;
}

const workerLayers = new Map<string, WorkerLayer>();
let worker: Worker | null = null;
let lastId = 0;

function giveUpWorker(why: unknown): void {
  console.warn('video worker unavailable, drawing in the page:', why);
  worker?.terminate();
  worker = null;
  workerLayers.clear();
  workerFailed.now = true;
  videoFramesStore.tick += 1;
}

function onWorkerMessage(message: FromVideoWorker): void {
  if (message.type === 'unsupported') {
    giveUpWorker('no decoder or offscreen canvas in workers');
    return;
  }
  const layer = workerLayers.get(message.key);
  // A frame of a layer dropped since is not this layer's.
  if (layer?.id !== message.id) return;
  layer.version += 1;
  layer.interval = message.interval;
  videoFramesStore.tick += 1;
}

function toWorker(message: ToVideoWorker, transfer: Transferable[] = []): void {
  if (!worker) {
    worker = new Worker(new URL('./drawWorker.ts', import.meta.url), { type: 'module', name: 'quor-video' });
    worker.onmessage = (event: MessageEvent<FromVideoWorker>) => onWorkerMessage(event.data);
    worker.onerror = (event) => giveUpWorker(event.message);
  }
  worker.postMessage(message, transfer);
}

// ---

export function onVideoChunk(nodeId: string, layer: number, keyframe: boolean, timestamp: number, data: string, sequence: number): void {
  const key = keyOf(nodeId, layer);
  if (!videoDrawing.inWorker) {
    pageDecoders.chunk(key, keyframe, timestamp, data, sequence);
    return;
  }
  let known = workerLayers.get(key);
  if (!known) {
    known = { id: ++lastId, version: 0, interval: null };
    workerLayers.set(key, known);
  }
  toWorker({ type: 'chunk', key, id: known.id, keyframe, timestamp, data, sequence });
}

/** The sender's newest frame on that layer when the page decodes, or null; it stays the caller's to draw, not to close. */
export function videoFrame(nodeId: string, layer = 0): VideoFrame | null {
  return pageDecoders.get(keyOf(nodeId, layer))?.current ?? null;
}

/** Milliseconds between the sender's last two frames, once known. */
export function frameInterval(nodeId: string, layer = 0): number | null {
  const key = keyOf(nodeId, layer);
  if (videoDrawing.inWorker) return workerLayers.get(key)?.interval ?? null;
  const interval = pageDecoders.get(key)?.interval;
  return interval == null ? null : interval / 1000;
}

/** Chunks the page's decoder for that layer holds that have not come out as frames yet. */
export const framesBehind = (nodeId: string, layer = 0): number => pageDecoders.behind(keyOf(nodeId, layer));

export function hasVideo(nodeId: string, layer = 0): boolean {
  const key = keyOf(nodeId, layer);
  return ((videoDrawing.inWorker ? workerLayers : pageDecoders).get(key)?.version ?? 0) > 0;
}

function drop(key: string): void {
  if (workerLayers.delete(key)) toWorker({ type: 'drop', key });
  else if (!pageDecoders.drop(key)) return;
  videoFramesStore.tick += 1;
}

export function dropVideoLayer(nodeId: string, layer: number): void {
  drop(keyOf(nodeId, layer));
}

export function dropPeerVideo(nodeId: string): void {
  for (const key of decodingLayers()) if (key.startsWith(`${nodeId}/`)) drop(key);
}

export function closeAllDecoders(): void {
  for (const key of decodingLayers()) drop(key);
}

/** The layers decoding now, as "NODE/LAYER" keys (for tests and diagnostics). */
export const decodingLayers = (): string[] => [...workerLayers.keys(), ...pageDecoders.keys()];

let lastView = 0;

/** A view's canvas, handed to the worker for good: the worker draws the layer it is pointed at. */
export interface WorkerView {
  show(nodeId: string, layer: number): void;
  close(): void;
}

export function drawInWorker(canvas: HTMLCanvasElement, nodeId: string, layer: number): WorkerView {
  const view = ++lastView;
  let shown = keyOf(nodeId, layer);
  const offscreen = canvas.transferControlToOffscreen();
  toWorker({ type: 'view', view, key: shown, canvas: offscreen }, [offscreen]);
  return {
    show: (node, at) => {
      if (!worker || keyOf(node, at) === shown) return;
      shown = keyOf(node, at);
      toWorker({ type: 'view', view, key: shown });
    },
    close: () => worker?.postMessage({ type: 'unview', view } satisfies ToVideoWorker),
  };
}
