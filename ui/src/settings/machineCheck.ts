// The machine check: how fast this machine encodes AV1 at each quality, so
// automatic never asks for more than the encoder keeps up with.

import { TIERS, TIER_LABELS, av1CodecFor, adapterName, heightLabel, tableProfile, type Tier, type VideoProfile, type VideoSource } from '../shell/video/plan';

/** A tier passes when the encoder runs this much faster than it needs to. */
export const KEEP_UP = 1.5;
const MIN_FRAMES = 6;
const TEST_FRAMES = 6;
const MAX_QUEUE = 2;
const QUEUE_WAIT_MS = 5;

export interface Trial {
  kind: VideoSource;
  tier: Tier;
  fps: number;
  passed: boolean;
}

export interface CheckResult {
  camera: Tier;
  screen: Tier;
  hardwareEncoder: boolean;
  cpu: string;
  gpu: string;
  threads: number;
  checkedAt: number;
  trials: Trial[];
}

/** How many frames a trial encodes, and in how long it must. */
export function trialBudget(fps: number): { frames: number; allowedMs: number } {
  const frames = Math.max(MIN_FRAMES, Math.floor(fps * KEEP_UP + 0.5));
  return { frames, allowedMs: ((frames / fps) * 1000) / KEEP_UP };
}

export const canCheckMachine = (): boolean => typeof VideoEncoder !== 'undefined' && typeof OffscreenCanvas !== 'undefined';

function testFrames(width: number, height: number): VideoFrame[] {
  const canvas = new OffscreenCanvas(width, height);
  const g = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D;
  const size = Math.max(10, Math.round(height / 40));
  const frames: VideoFrame[] = [];
  for (let k = 0; k < TEST_FRAMES; k++) {
    const x0 = (k / 6) * width;
    const gradient = g.createLinearGradient(x0, 0, x0 + width, height);
    gradient.addColorStop(0, `hsl(${47 * k}, 60%, 40%)`);
    gradient.addColorStop(1, `hsl(${47 * k + 180}, 60%, 60%)`);
    g.fillStyle = gradient;
    g.fillRect(0, 0, width, height);
    g.fillStyle = 'rgba(255, 255, 255, 0.85)';
    g.font = `${size}px sans-serif`;
    for (let line = 0; line * size * 1.4 < height; line++) g.fillText(`Quor ${k} — the quick brown fox ${line}`, (13 * k) % 40, line * size * 1.4);
    g.fillRect((k * width) / 8, height / 3, width / 6, height / 4);
    frames.push(new VideoFrame(canvas, { timestamp: k }));
  }
  return frames;
}

/** Frames per second the encoder reached at a profile; 0 when it refused. */
export async function runTrial(p: VideoProfile, now: () => number = () => performance.now()): Promise<number> {
  const config: VideoEncoderConfig = {
    codec: av1CodecFor(p.width, p.height, p.fps),
    width: p.width,
    height: p.height,
    bitrate: p.bitrate,
    framerate: p.fps,
    latencyMode: 'realtime',
  };
  try {
    if (!(await VideoEncoder.isConfigSupported(config)).supported) return 0;
  } catch {
    return 0;
  }
  const frames = testFrames(p.width, p.height);
  let failed = false;
  const encoder = new VideoEncoder({ output: () => {}, error: () => (failed = true) });
  try {
    encoder.configure(config);
    const { frames: n, allowedMs } = trialBudget(p.fps);
    const spacing = 1_000_000 / p.fps;
    const keyEvery = Math.round(p.fps * 2);
    const start = now();
    let handed = 0;
    for (let i = 0; i < n && !failed && now() - start <= allowedMs; i++) {
      while (encoder.encodeQueueSize > MAX_QUEUE && !failed) {
        await new Promise<void>((resolve) => {
          const done = () => {
            clearTimeout(timer);
            encoder.removeEventListener('dequeue', done);
            resolve();
          };
          const timer = setTimeout(done, QUEUE_WAIT_MS);
          encoder.addEventListener('dequeue', done);
        });
      }
      const frame = new VideoFrame(frames[i % TEST_FRAMES], { timestamp: Math.round(i * spacing) });
      encoder.encode(frame, { keyFrame: i % keyEvery === 0 });
      frame.close();
      handed++;
    }
    if (failed) return 0;
    await encoder.flush();
    return failed ? 0 : handed / Math.max((now() - start) / 1000, 0.001);
  } catch {
    return 0;
  } finally {
    if (encoder.state !== 'closed') encoder.close();
    frames.forEach((f) => f.close());
  }
}

async function hasHardwareEncoder(): Promise<boolean> {
  try {
    const support = await VideoEncoder.isConfigSupported({
      codec: av1CodecFor(1920, 1080, 30),
      width: 1920,
      height: 1080,
      bitrate: 3_000_000,
      framerate: 30,
      hardwareAcceleration: 'prefer-hardware',
      latencyMode: 'realtime',
    });
    return support.supported === true;
  } catch {
    return false;
  }
}

function gpuName(): string {
  try {
    const gl = new OffscreenCanvas(1, 1).getContext('webgl') as WebGLRenderingContext | null;
    if (!gl) return '';
    const debug = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(debug ? debug.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return adapterName(renderer);
  } catch {
    return '';
  }
}

export const trialStepText = (kind: VideoSource, p: VideoProfile): string =>
  `Trying ${kind === 'camera' ? 'the camera' : 'a shared screen'} at ${heightLabel(p.height)} ${p.fps} fps…`;

export function trialText(t: Trial): string {
  const p = tableProfile(t.kind, t.tier);
  const head = `${t.kind === 'camera' ? 'Camera' : 'Screen'}, ${TIER_LABELS[t.tier]} (${heightLabel(p.height)} at ${p.fps} fps): `;
  const body = t.fps === 0 ? 'the encoder would not take this size' : `${Math.round(t.fps)} fps, needed ${Math.round(p.fps * KEEP_UP)}`;
  return `${head}${body} — ${t.passed ? 'kept up' : 'too slow'}`;
}

export async function checkMachine(
  machineInfo: () => Promise<{ cpu?: string; threads?: number }>,
  progress: (text: string) => void,
  trial: (p: VideoProfile) => Promise<number> = runTrial,
): Promise<CheckResult> {
  if (!canCheckMachine()) throw new Error('this system cannot encode video');
  const info = await machineInfo().catch(() => ({ cpu: '', threads: 0 }));
  const gpu = gpuName();
  const hardwareEncoder = await hasHardwareEncoder();
  const trials: Trial[] = [];
  const pick = async (kind: VideoSource): Promise<Tier> => {
    for (const tier of TIERS) {
      const p = tableProfile(kind, tier);
      progress(trialStepText(kind, p));
      const fps = await trial(p);
      const passed = fps >= p.fps * KEEP_UP;
      trials.push({ kind, tier, fps, passed });
      if (passed) return tier;
    }
    return 'light';
  };
  const camera = await pick('camera');
  const screen = await pick('screen');
  return {
    camera,
    screen,
    hardwareEncoder,
    cpu: info.cpu ?? '',
    gpu,
    threads: info.threads || navigator.hardwareConcurrency || 0,
    checkedAt: Date.now(),
    trials,
  };
}
