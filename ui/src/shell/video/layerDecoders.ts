// One AV1 decoder per sender and layer, created on the first chunk, each
// holding its newest decoded frame until a newer one comes or the layer goes.
// A lost or reordered delta stops the layer until the next key chunk rather
// than drawing garbage. Plain code with no page state, so the page and the
// drawing worker run the same rules.

import { sequenceNewer } from './chunkSender';
import { DECODER_CODEC } from './plan';
import { sequenceHeader } from './sequenceHeader';

export interface LayerState {
  decoder: VideoDecoder;
  /** The newest decoded frame; closed once a newer one comes or the layer goes. */
  current: VideoFrame | null;
  /** Chunks handed to the decoder, and frames it gave back: each chunk comes out as one frame. */
  handed: number;
  version: number;
  /** Timestamp (µs) of the newest frame, and the gap to the one before, for the sender's frame rate. */
  newest: number | null;
  interval: number | null;
  started: boolean;
  last: number | null;
  /** The sequence header of the newest key chunk; a different one gets a new decoder. */
  header: string | null;
}

// The engine's own decoder where it has one: atob leaves a string that
// has to be copied out character by character.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function base64Bytes(data: string): Uint8Array {
  if (fromBase64) return fromBase64(data);
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export class LayerDecoders {
  private readonly layers = new Map<string, LayerState>();

  /** `onFrame` runs for every decoded frame, after the layer holds it. */
  constructor(private readonly onFrame: (key: string, state: LayerState) => void) {}

  get(key: string): LayerState | undefined {
    return this.layers.get(key);
  }

  /** Chunks the layer's decoder holds that have not come out as frames yet. */
  behind(key: string): number {
    const state = this.layers.get(key);
    return state ? state.handed - state.version : 0;
  }

  keys(): string[] {
    return [...this.layers.keys()];
  }

  /** False where the engine has no decoder, so nothing was kept. */
  chunk(key: string, keyframe: boolean, timestamp: number, data: string, sequence: number): boolean {
    let state = this.layers.get(key) ?? this.create(key);
    if (!state) return false;
    if (!keyframe && state.last !== null && !sequenceNewer(sequence, state.last)) {
      if (sequence !== state.last) state.started = false;
      return true;
    }
    if (keyframe && state.decoder.state === 'closed') {
      this.layers.delete(key);
      state = this.create(key);
      if (!state) return false;
    }
    if (!(state.started || keyframe) || state.decoder.state !== 'configured') return true;
    try {
      const bytes = base64Bytes(data);
      if (keyframe) {
        const header = sequenceHeader(bytes);
        if (header !== null && state.header !== null && header !== state.header) this.replaceDecoder(key, state);
        state.header = header ?? state.header;
      }
      state.decoder.decode(new EncodedVideoChunk({ type: keyframe ? 'key' : 'delta', timestamp, data: bytes }));
      state.handed += 1;
      state.started = true;
      state.last = sequence;
    } catch (error) {
      console.warn('could not decode a frame from', key, error);
      state.started = false;
    }
    return true;
  }

  drop(key: string): boolean {
    const state = this.layers.get(key);
    if (!state) return false;
    this.layers.delete(key);
    state.current?.close();
    state.current = null;
    if (state.decoder.state !== 'closed') state.decoder.close();
    return true;
  }

  private create(key: string): LayerState | null {
    if (typeof VideoDecoder === 'undefined') return null;
    const state: LayerState = {
      decoder: null as unknown as VideoDecoder,
      current: null,
      handed: 0,
      version: 0,
      newest: null,
      interval: null,
      started: false,
      last: null,
      header: null,
    };
    state.decoder = this.newDecoder(key, state);
    this.layers.set(key, state);
    return state;
  }

  /** The held frame stays shown until the new decoder's first frame replaces it. */
  private replaceDecoder(key: string, state: LayerState): void {
    if (state.decoder.state !== 'closed') state.decoder.close();
    state.handed = state.version;
    state.decoder = this.newDecoder(key, state);
  }

  private newDecoder(key: string, state: LayerState): VideoDecoder {
    const decoder = new VideoDecoder({
      output: (frame) => {
        if (state.decoder !== decoder) {
          frame.close();
          return;
        }
        state.current?.close();
        state.current = frame;
        if (state.newest !== null && frame.timestamp > state.newest) state.interval = frame.timestamp - state.newest;
        state.newest = frame.timestamp;
        state.version += 1;
        this.onFrame(key, state);
      },
      error: (error) => {
        console.warn('video decoder for', key, 'failed:', error);
        if (state.decoder === decoder) state.started = false;
      },
    });
    decoder.configure({ codec: DECODER_CODEC, optimizeForLatency: true });
    return decoder;
  }
}
