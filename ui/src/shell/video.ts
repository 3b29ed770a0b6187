// The camera and screen switches of a call, and the planner's inputs. The
// encoding itself lives in video/source.ts, decoding in video/receive.svelte.ts.

import { api, errorText } from './api';
import type { Settings } from './records';
import { callKey, voiceStore } from './stores/voiceState.svelte';
import { openScreen } from './video/capture';
import { videoPrefsFromSettings, type VideoPrefs } from './video/plan';
import { isRunning, planFor, replan, requireEncoding, startCameraVideo, startScreenVideo, stopSource } from './video/source';
import { planInputs, setMirror, videoSendStore } from './video/stores.svelte';

const ignore = () => {};

export function setVideoPrefs(prefs: VideoPrefs): void {
  planInputs.prefs = prefs;
  replan('camera');
  replan('screen');
}

/** `n` other participants (at least 1). */
export function setPeerCount(n: number): void {
  const peers = Math.max(1, Math.floor(n));
  if (peers === planInputs.peers) return;
  planInputs.peers = peers;
  replan('camera');
  replan('screen');
}

async function readSettings(): Promise<Settings | null> {
  return api.getSettings().catch(() => null);
}

function applyCameraSettings(settings: Settings | null): void {
  if (!settings) return;
  setMirror(settings.mirrorSelfView !== false);
  setVideoPrefs(videoPrefsFromSettings(settings));
}

export async function toggleCamera(): Promise<void> {
  if (videoSendStore.sending) {
    videoSendStore.sending = false;
    stopSource('camera');
    await api.stopVideo().catch((e) => (voiceStore.error = errorText(e)));
    return;
  }
  videoSendStore.sending = true;
  try {
    requireEncoding();
    await api.prepareCameraPermission().catch(ignore);
    await api.startVideo();
    const settings = await readSettings();
    applyCameraSettings(settings);
    await startCameraVideo((settings?.cameraDevice as string | null | undefined) ?? null);
  } catch (e) {
    videoSendStore.sending = false;
    stopSource('camera');
    voiceStore.error = errorText(e);
  }
}

/** A page that came back shows the camera as the native side has it: sending (`on`) or not. */
export async function resumeCamera(on: boolean): Promise<void> {
  if (!on) {
    videoSendStore.sending = false;
    return;
  }
  const settings: Settings = await api.getSettings();
  applyCameraSettings(settings);
  try {
    await startCameraVideo((settings.cameraDevice as string | null | undefined) ?? null);
    videoSendStore.sending = true;
  } catch (e) {
    videoSendStore.sending = false;
    voiceStore.error = errorText(e);
  }
}

/** Switches the camera on after a join when the settings ask for it. */
export async function cameraOnJoin(): Promise<void> {
  const call = callKey();
  const settings = await readSettings();
  if (!settings?.cameraOnJoin || videoSendStore.sending || callKey() !== call) return;
  await toggleCamera();
}

const declined = (text: string) => text.includes('NotAllowed') || text.includes('Permission denied');

/** Asks for the display inside the user's click, before anything else is awaited. */
export const askForScreen = (): Promise<MediaStream> => openScreen(planFor('screen', null).profile);

export async function toggleScreenShare(): Promise<void> {
  if (videoSendStore.sharing) {
    stopSource('screen');
    await api.stopScreenShare().catch((e) => (voiceStore.error = errorText(e)));
    videoSendStore.sharing = false;
    return;
  }
  await shareScreen(null);
}

/** Shares the screen; `opened` is a display stream already asked for in the same click (a call that starts with the screen). */
export async function shareScreen(opened: MediaStream | null): Promise<void> {
  let stream: MediaStream | null = opened;
  try {
    // The engine refuses display capture outside a user gesture, so the
    // picker opens before anything else is awaited.
    stream ??= await askForScreen();
    requireEncoding();
    await api.prepareCameraPermission().catch(ignore);
    await api.startScreenShare();
    const settings = await readSettings();
    if (settings) setVideoPrefs(videoPrefsFromSettings(settings));
    await startScreenVideo(stream);
    videoSendStore.sharing = true;
  } catch (e) {
    videoSendStore.sharing = false;
    if (!isRunning('screen')) stream?.getTracks().forEach((track) => track.stop());
    stopSource('screen');
    await api.stopScreenShare().catch(ignore);
    const text = errorText(e);
    if (!declined(text) && !(e instanceof Error && e.name === 'NotAllowedError')) voiceStore.error = text;
  }
}

/** Run when the system ended the screen share (its own "stop sharing" button). */
export function syncScreenShareEnded(): void {
  if (!videoSendStore.sharing) return;
  videoSendStore.sharing = false;
  void api.stopScreenShare().catch(ignore);
}

export async function stopAllVideo(): Promise<void> {
  const stops: Promise<unknown>[] = [];
  if (videoSendStore.sending) {
    videoSendStore.sending = false;
    stopSource('camera');
    stops.push(api.stopVideo());
  }
  if (videoSendStore.sharing) {
    videoSendStore.sharing = false;
    stopSource('screen');
    stops.push(api.stopScreenShare());
  }
  await Promise.allSettled(stops);
}

/** Stops both sources locally, as when the call ended under us. */
export function dropOwnVideo(): void {
  videoSendStore.sending = false;
  videoSendStore.sharing = false;
  stopSource('camera');
  stopSource('screen');
}
