// One running video source (camera or screen): its stream, AV1 encoder, frame
// pump and plan. Frames are paced to the planned rate and dropped rather than
// queued; a key frame goes out at least every two seconds so a receiver that
// missed something recovers quickly.

import { api } from '../api';
import { mediaSupportStore } from '../stores/mediaSupport.svelte';
import { openCamera, openScreen, stopStream } from './capture';
import { ChunkSender } from './chunkSender';
import {
  KEY_FRAME_EVERY_US,
  MAX_ENCODER_QUEUE,
  RECONFIGURE_RATIO,
  av1CodecFor,
  cameraCeilingFor,
  capTier,
  encoderBitrate,
  lowerTier,
  planVideo,
  profileFor,
  type Tier,
  type VideoPlan,
  type VideoProfile,
  type VideoSource,
} from './plan';
import { cameraStreamStore, planInputs, screenEndedStore, screenStreamStore, videoSendInfoStore } from './stores.svelte';

const LAYER: Record<VideoSource, number> = { camera: 0, screen: 2 };
const HINT: Record<VideoSource, string> = { camera: 'motion', screen: 'detail' };

interface Pump {
  stop(): void;
  resize(width: number, height: number, fps: number): void;
}

interface SourceState {
  source: VideoSource;
  stream: MediaStream;
  track: MediaStreamTrack;
  encoder: VideoEncoder;
  /** Outlives the encoder, so its key and drop rules hold across a new one. */
  sender: ChunkSender;
  stopped: boolean;
  plan: VideoPlan;
  ceiling: Tier | null;
  fps: number;
  sourceFps: number | null;
  width: number;
  height: number;
  bitrate: number;
  reconfiguring: boolean;
  due: number | null;
  lastKey: number | null;
  wantKey: boolean;
  pump: Pump | null;
}

const running: Partial<Record<VideoSource, SourceState>> = {};

export const isRunning = (source: VideoSource): boolean => !!running[source];

/** The video encoder and camera access exist. Where the engine's encoder cannot run, the native side takes VideoEncoder away. */
export function canEncodeVideo(): boolean {
  return typeof VideoEncoder !== 'undefined' && typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia;
}

const CANNOT_ENCODE = 'this system cannot encode video';

/** Refuses before anything is started when encoding cannot run here. */
export function requireEncoding(): void {
  if (!canEncodeVideo()) throw new Error(CANNOT_ENCODE);
}

export const cameraBlocked = (): boolean => !mediaSupportStore.support.canShowCamera;

export function cameraBlockedText(): string {
  const missing = mediaSupportStore.support.missing ?? [];
  return missing.length
    ? `This system is missing ${missing.join(', ')}, and showing a camera without it would freeze the app.`
    : 'This system cannot show a camera.';
}

const other = (source: VideoSource): VideoSource => (source === 'camera' ? 'screen' : 'camera');

export function planFor(source: VideoSource, ceiling: Tier | null): VideoPlan {
  const plan = planVideo(source, planInputs.prefs, planInputs.peers, isRunning(other(source)));
  const tier = capTier(plan.tier, ceiling);
  return { ...plan, tier, profile: profileFor(source, tier, planInputs.prefs) };
}

const canReadFrames = (): boolean => typeof (globalThis as { MediaStreamTrackProcessor?: unknown }).MediaStreamTrackProcessor === 'function';
const even = (n: number) => Math.max(2, Math.floor(n / 2) * 2);

/** The size and rate to encode a track at under a profile. */
function frameShape(track: MediaStreamTrack, profile: VideoProfile): { width: number; height: number; fps: number } {
  const settings = track.getSettings();
  const width = settings.width ?? profile.width;
  const height = settings.height ?? profile.height;
  const fps = Math.min(settings.frameRate ?? profile.fps, profile.fps);
  if (canReadFrames()) return { width: even(width), height: even(height), fps };
  const scale = Math.min(1, profile.width / width, profile.height / height);
  return { width: even(Math.round(width * scale)), height: even(Math.round(height * scale)), fps };
}

function encoderConfig(width: number, height: number, fps: number, bitrate: number): VideoEncoderConfig {
  return { codec: av1CodecFor(width, height, fps), width, height, bitrate, framerate: fps, latencyMode: 'realtime' };
}

async function supported(config: VideoEncoderConfig): Promise<boolean> {
  try {
    return (await VideoEncoder.isConfigSupported(config)).supported === true;
  } catch {
    return false;
  }
}

function publish(state: SourceState): void {
  videoSendInfoStore[state.source] = {
    tier: state.plan.tier,
    width: state.width,
    height: state.height,
    fps: state.fps,
    bitrate: state.bitrate,
  };
}

function askForProfile(state: SourceState): void {
  if (state.source !== 'screen') return;
  const p = state.plan.profile;
  void state.track.applyConstraints({ width: { ideal: p.width }, height: { ideal: p.height }, frameRate: { ideal: p.fps } }).catch(() => {});
}

export async function startSource(source: VideoSource, open: (profile: VideoProfile) => Promise<MediaStream>): Promise<void> {
  if (running[source]) return;
  if (!canEncodeVideo()) throw new Error(CANNOT_ENCODE);
  if (cameraBlocked()) throw new Error(cameraBlockedText());
  let ceiling: Tier | null = null;
  let plan = planFor(source, ceiling);
  const stream = await open(plan.profile);
  const track = stream.getVideoTracks()[0];
  if (!track) {
    stopStream(stream);
    throw new Error('that source produced no video');
  }
  track.contentHint = HINT[source];
  const actualHeight = track.getSettings().height;
  if (source === 'camera' && actualHeight !== undefined && actualHeight < plan.profile.height) {
    ceiling = cameraCeilingFor(actualHeight);
    plan = planFor(source, ceiling);
  }
  let shape = frameShape(track, plan.profile);
  let bitrate = encoderBitrate(plan.profile, shape.width, shape.height, shape.fps, plan.budget);
  while (!(await supported(encoderConfig(shape.width, shape.height, shape.fps, bitrate)))) {
    const lighter = lowerTier(plan.tier);
    if (!lighter) {
      stopStream(stream);
      throw new Error('this system has no AV1 encoder');
    }
    ceiling = lighter;
    plan = planFor(source, ceiling);
    if (source === 'screen') {
      const p = plan.profile;
      await track.applyConstraints({ width: { ideal: p.width }, height: { ideal: p.height }, frameRate: { ideal: p.fps } }).catch(() => {});
    }
    shape = frameShape(track, plan.profile);
    bitrate = encoderBitrate(plan.profile, shape.width, shape.height, shape.fps, plan.budget);
  }

  const state: SourceState = {
    source,
    stream,
    track,
    encoder: null as unknown as VideoEncoder,
    sender: null as unknown as ChunkSender,
    stopped: false,
    plan,
    ceiling,
    fps: shape.fps,
    sourceFps: track.getSettings().frameRate ?? null,
    width: shape.width,
    height: shape.height,
    bitrate,
    reconfiguring: false,
    due: null,
    lastKey: null,
    wantKey: false,
    pump: null,
  };
  state.sender = new ChunkSender(
    (chunk) => api.sendVideoChunk(LAYER[source], chunk.key, chunk.data),
    () => {
      state.wantKey = true;
    },
  );
  state.encoder = newEncoder(state);
  if (track.readyState === 'ended') {
    state.encoder.close();
    stopStream(stream);
    throw new Error(
      source === 'camera'
        ? 'The camera stopped as soon as it started. If another app is using it, close that app and try again.'
        : 'That screen stopped being shared before it started.',
    );
  }
  state.encoder.configure(encoderConfig(state.width, state.height, state.fps, state.bitrate));
  running[source] = state;
  publish(state);
  (source === 'camera' ? cameraStreamStore : screenStreamStore).current = stream;
  replan(other(source));
  track.addEventListener('ended', () => {
    if (running[source] !== state) return;
    stopSource(source);
    if (source === 'screen') screenEndedStore.at = Date.now();
  });
  try {
    state.pump = canReadFrames() ? readerPump(state) : canvasPump(state);
  } catch (error) {
    stopSource(source);
    throw error;
  }
}

/** An encoder whose chunks count only while it is the source's current one. */
function newEncoder(state: SourceState): VideoEncoder {
  const encoder: VideoEncoder = new VideoEncoder({
    output: (chunk) => {
      // A replaced encoder's late deltas would follow the new key and break it.
      if (state.stopped || state.encoder !== encoder) return;
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      state.sender.push({ data, key: chunk.type === 'key' });
    },
    error: (error) => {
      if (state.encoder !== encoder) return;
      console.warn(`the ${state.source} encoder failed:`, error);
      stopSource(state.source);
    },
  });
  return encoder;
}

function closeEncoder(encoder: VideoEncoder): void {
  try {
    if (encoder.state !== 'closed') encoder.close();
  } catch {
    // Already closed by an error.
  }
}

function onFrame(state: SourceState, frame: VideoFrame): void {
  try {
    if (state.stopped || state.encoder.state !== 'configured' || state.reconfiguring || state.encoder.encodeQueueSize > MAX_ENCODER_QUEUE) return;
    const interval = 1_000_000 / state.fps;
    const timestamp = frame.timestamp;
    const fast = state.sourceFps === null || state.sourceFps > state.fps * 1.1;
    if (fast && state.due !== null && timestamp < state.due - interval / 4) return;
    const width = even(frame.displayWidth);
    const height = even(frame.displayHeight);
    if (width !== state.width || height !== state.height) {
      void reconfigure(state, width, height);
      return;
    }
    state.due = state.due === null || timestamp > state.due + interval ? timestamp + interval : state.due + interval;
    const key = state.wantKey || state.lastKey === null || timestamp - state.lastKey >= KEY_FRAME_EVERY_US;
    state.encoder.encode(frame, { keyFrame: key });
    if (key) {
      state.lastKey = timestamp;
      state.wantKey = false;
    }
  } finally {
    frame.close();
  }
}

function readerPump(state: SourceState): Pump {
  const Processor = (globalThis as unknown as { MediaStreamTrackProcessor: new (init: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> } })
    .MediaStreamTrackProcessor;
  const reader = new Processor({ track: state.track }).readable.getReader();
  let stopped = false;
  void (async () => {
    while (!stopped) {
      const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
      if (done || !value) break;
      if (stopped) value.close();
      else onFrame(state, value);
    }
  })();
  return {
    stop() {
      stopped = true;
      void reader.cancel().catch(() => {});
    },
    resize() {},
  };
}

/** Where frames cannot be read from a track: play it in a hidden video and draw it on a timer. */
function canvasPump(state: SourceState): Pump {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = state.stream;
  void video.play().catch(() => {});
  const canvas = document.createElement('canvas');
  canvas.width = state.width;
  canvas.height = state.height;
  const context = canvas.getContext('2d');
  const started = performance.now();
  let timer: ReturnType<typeof setInterval> | null = null;
  const tick = () => {
    if (video.readyState < 2 || !context) return;
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    onFrame(state, new VideoFrame(canvas, { timestamp: Math.round((performance.now() - started) * 1000) }));
  };
  const schedule = (fps: number) => {
    if (timer) clearInterval(timer);
    timer = setInterval(tick, 1000 / fps);
  };
  schedule(state.fps);
  return {
    stop() {
      if (timer) clearInterval(timer);
      video.srcObject = null;
    },
    resize(width, height, fps) {
      canvas.width = width;
      canvas.height = height;
      schedule(fps);
    },
  };
}

async function reconfigure(state: SourceState, width: number, height: number): Promise<void> {
  if (state.stopped || state.reconfiguring) return;
  state.reconfiguring = true;
  try {
    const bitrate = encoderBitrate(state.plan.profile, width, height, state.fps, state.plan.budget);
    const config = encoderConfig(width, height, state.fps, bitrate);
    if (!(await supported(config))) {
      const lighter = lowerTier(state.plan.tier);
      if (!lighter) {
        console.warn(`the ${state.source} encoder refused ${width}x${height}`);
        stopSource(state.source);
        return;
      }
      state.ceiling = lighter;
      state.reconfiguring = false;
      replan(state.source);
      return;
    }
    if (state.stopped) return;
    if (width !== state.width || height !== state.height) {
      // A new size starts a fresh encoder rather than trusting every engine
      // to carry one across sizes; its first chunk is a key.
      closeEncoder(state.encoder);
      state.encoder = newEncoder(state);
    }
    state.encoder.configure(config);
    state.width = width;
    state.height = height;
    state.bitrate = bitrate;
    state.wantKey = true;
    publish(state);
  } finally {
    state.reconfiguring = false;
  }
}

/** Plans a running source again after a change of preferences, participants or the other source. */
export function replan(source: VideoSource): void {
  const state = running[source];
  if (!state || state.stopped) return;
  const before = state.plan;
  state.plan = planFor(source, state.ceiling);
  if (state.plan.tier !== before.tier || state.plan.profile.fps !== before.profile.fps) {
    askForProfile(state);
    const shape = frameShape(state.track, state.plan.profile);
    state.fps = shape.fps;
    state.due = null;
    state.sourceFps = null;
    state.pump?.resize(shape.width, shape.height, shape.fps);
    if (shape.width === state.width && shape.height === state.height) void reconfigure(state, shape.width, shape.height);
    return;
  }
  const bitrate = encoderBitrate(state.plan.profile, state.width, state.height, state.fps, state.plan.budget);
  if (Math.abs(bitrate - state.bitrate) > state.bitrate * RECONFIGURE_RATIO) void reconfigure(state, state.width, state.height);
}

export function stopSource(source: VideoSource): void {
  const state = running[source];
  if (!state) return;
  delete running[source];
  state.stopped = true;
  videoSendInfoStore[source] = null;
  state.pump?.stop();
  (source === 'camera' ? cameraStreamStore : screenStreamStore).current = null;
  replan(other(source));
  const encoder = state.encoder;
  if (encoder.state === 'configured') void encoder.flush().catch(() => {}).finally(() => closeEncoder(encoder));
  else closeEncoder(encoder);
  stopStream(state.stream);
}

export const startCameraVideo = (deviceId: string | null) => startSource('camera', (profile) => openCamera(deviceId, profile));
export const startScreenVideo = (stream?: MediaStream) =>
  startSource('screen', stream ? async () => stream : (profile) => openScreen(profile));

/** Opens the camera as a call would, without encoding: the settings dialog's preview. */
export const previewCamera = (deviceId: string | null) => openCamera(deviceId, planFor('camera', null).profile);
