// Decoding other participants' video: one AV1 decoder per sender and layer,
// created on the first chunk and closed when the sender leaves or stops that
// layer; views draw its newest frame straight onto their own canvas. A lost
// or reordered delta stops the layer until the next key chunk rather than
// drawing garbage.

import { sequenceNewer } from './chunkSender';
import { DECODER_CODEC } from './plan';

interface DecoderState {
  decoder: VideoDecoder;
  /** The newest decoded frame, which views draw straight onto their canvas; closed once a newer one comes. */
  current: VideoFrame | null;
  version: number;
  /** Timestamps (µs) of the two newest decoded frames, for the sender's frame rate. */
  newest: number | null;
  interval: number | null;
  started: boolean;
  last: number | null;
}

/** Bumped whenever a frame is drawn or a decoder goes, so views redraw. */
export const videoFramesStore = $state({ tick: 0 });

const decoders = new Map<string, DecoderState>();
const keyOf = (nodeId: string, layer: number) => `${nodeId}/${layer}`;

// The engine's own decoder where it has one: atob leaves a string that
// has to be copied out character by character.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

function base64Bytes(data: string): Uint8Array {
  if (fromBase64) return fromBase64(data);
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function createDecoder(key: string): DecoderState | null {
  if (typeof VideoDecoder === 'undefined') return null;
  const state: DecoderState = {
    decoder: null as unknown as VideoDecoder,
    current: null,
    version: 0,
    newest: null,
    interval: null,
    started: false,
    last: null,
  };
  const decoder = new VideoDecoder({
    // Frames are drawn when a view draws, so a burst of frames costs one
    // drawing, not one each (drawing is most of the cost).
    output: (frame) => {
      state.current?.close();
      state.current = frame;
      if (state.newest !== null && frame.timestamp > state.newest) state.interval = frame.timestamp - state.newest;
      state.newest = frame.timestamp;
      state.version += 1;
      videoFramesStore.tick += 1;
    },
    error: (error) => {
      console.warn('video decoder for', key, 'failed:', error);
      if (state.decoder === decoder) state.started = false;
    },
  });
  state.decoder = decoder;
  decoder.configure({ codec: DECODER_CODEC, optimizeForLatency: true });
  decoders.set(key, state);
  return state;
}

export function onVideoChunk(nodeId: string, layer: number, keyframe: boolean, timestamp: number, data: string, sequence: number): void {
  const key = keyOf(nodeId, layer);
  let state = decoders.get(key) ?? createDecoder(key);
  if (!state) return;
  if (!keyframe && state.last !== null && !sequenceNewer(sequence, state.last)) {
    if (sequence !== state.last) state.started = false;
    return;
  }
  if (keyframe && state.decoder.state === 'closed') {
    decoders.delete(key);
    state = createDecoder(key);
    if (!state) return;
  }
  if (!(state.started || keyframe) || state.decoder.state !== 'configured') return;
  try {
    state.decoder.decode(new EncodedVideoChunk({ type: keyframe ? 'key' : 'delta', timestamp, data: base64Bytes(data) }));
    state.started = true;
    state.last = sequence;
  } catch (error) {
    console.warn('could not decode a frame from', key, error);
    state.started = false;
  }
}

/** The sender's newest frame on that layer, or null; it stays the caller's to draw, not to close. */
export function videoFrame(nodeId: string, layer = 0): VideoFrame | null {
  return decoders.get(keyOf(nodeId, layer))?.current ?? null;
}

/** Milliseconds between the sender's last two frames, once known. */
export function frameInterval(nodeId: string, layer = 0): number | null {
  const interval = decoders.get(keyOf(nodeId, layer))?.interval;
  return interval == null ? null : interval / 1000;
}

export function hasVideo(nodeId: string, layer = 0): boolean {
  return (decoders.get(keyOf(nodeId, layer))?.version ?? 0) > 0;
}

function drop(key: string): void {
  const state = decoders.get(key);
  if (!state) return;
  decoders.delete(key);
  state.current?.close();
  state.current = null;
  if (state.decoder.state !== 'closed') state.decoder.close();
  videoFramesStore.tick += 1;
}

export function dropVideoLayer(nodeId: string, layer: number): void {
  drop(keyOf(nodeId, layer));
}

export function dropPeerVideo(nodeId: string): void {
  for (const key of [...decoders.keys()]) if (key.startsWith(`${nodeId}/`)) drop(key);
}

export function closeAllDecoders(): void {
  for (const key of [...decoders.keys()]) drop(key);
}

/** The layers decoding now, as "NODE/LAYER" keys (for tests and diagnostics). */
export const decodingLayers = (): string[] => [...decoders.keys()];
