// Opening the camera and the screen. Cameras are fussy: a busy or slow one is
// retried at smaller sizes, and a stream that dies at once counts as a failure.

import { TIERS, tableProfile, type VideoProfile } from './plan';

/** Pause between camera attempts: a camera just released by another app needs a moment. */
export const CAMERA_RETRY_MS = 1000;
/** A camera that is taken elsewhere often gives a track that ends at once. */
export const CAMERA_ALIVE_MS = 750;

export const CAMERA_FAILED_TEXT =
  'The camera would not start. If another app is using it, close that app and try again; if it keeps happening, unplug the camera and plug it back in.';

const RETRYABLE = new Set(['NotReadableError', 'AbortError', 'OverconstrainedError']);

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function named(message: string, name: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

export function stopStream(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

async function staysAlive(stream: MediaStream): Promise<boolean> {
  const track = stream.getVideoTracks()[0];
  if (!track || track.readyState === 'ended') return false;
  let ended = false;
  const onEnded = () => {
    ended = true;
  };
  track.addEventListener('ended', onEnded);
  await wait(CAMERA_ALIVE_MS);
  track.removeEventListener('ended', onEnded);
  return !ended && track.readyState === 'live';
}

/** The size a camera is asked for; the bit rate is the encoder's business. */
export type CameraSize = Pick<VideoProfile, 'width' | 'height' | 'fps'>;

/**
 * Opens the camera, preferring `deviceId`: an ideal device, so a chosen
 * camera that is gone gives way to one that is there.
 */
export async function openCamera(deviceId: string | null, profile: CameraSize): Promise<MediaStream> {
  const device = deviceId ? { deviceId: { ideal: deviceId } } : {};
  const sized = (p: CameraSize) => ({ width: { ideal: p.width }, height: { ideal: p.height }, frameRate: { ideal: p.fps } });
  const candidates: MediaTrackConstraints[] = [
    { ...device, ...sized(profile) },
    ...TIERS.map((tier) => tableProfile('camera', tier))
      .filter((p) => p.height < profile.height)
      .map((p) => ({ ...device, ...sized(p) })),
    { ...device },
  ];
  let remembered: Error | null = null;
  for (const [i, video] of candidates.entries()) {
    if (i > 0) await wait(CAMERA_RETRY_MS);
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video, audio: false });
    } catch (error) {
      if (error instanceof Error && RETRYABLE.has(error.name)) {
        remembered ??= error;
        continue;
      }
      throw error;
    }
    if (await staysAlive(stream)) return stream;
    stopStream(stream);
    remembered ??= named('the camera stopped as soon as it started', 'NotReadableError');
  }
  throw named(CAMERA_FAILED_TEXT, remembered?.name ?? 'NotReadableError');
}

export async function openScreen(profile: VideoProfile): Promise<MediaStream> {
  if (!navigator.mediaDevices?.getDisplayMedia) throw new Error('this system cannot share a screen');
  const video = { width: { ideal: profile.width }, height: { ideal: profile.height }, frameRate: { ideal: profile.fps } };
  try {
    return await navigator.mediaDevices.getDisplayMedia({ video, audio: false });
  } catch (error) {
    if (!(error instanceof Error) || error.name !== 'OverconstrainedError') throw error;
    return navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
  }
}

export const canCaptureScreen = (): boolean => typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getDisplayMedia;

export interface CameraEntry {
  id: string;
  name: string;
}

export async function listCameras(): Promise<CameraEntry[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  const seen = new Set<string>();
  const cameras: CameraEntry[] = [];
  for (const device of devices) {
    if (device.kind !== 'videoinput' || seen.has(device.deviceId)) continue;
    seen.add(device.deviceId);
    cameras.push({ id: device.deviceId, name: device.label || `Camera ${cameras.length + 1}` });
  }
  return cameras;
}
