// What the page sends: the switches, the plan being encoded per source, the
// own streams for the self views, and the video preferences the planner uses.

import type { VideoPrefs } from './plan';
import { DEFAULT_VIDEO_PREFS } from './plan';

export interface SendInfo {
  tier: string;
  width: number;
  height: number;
  fps: number;
  bitrate: number;
}

/** `sending`: the camera is switched on; `sharing`: a screen is. */
export const videoSendStore = $state({ sending: false, sharing: false });
export const videoSendInfoStore = $state({ camera: null as SendInfo | null, screen: null as SendInfo | null });
export const cameraStreamStore = $state({ current: null as MediaStream | null });
export const screenStreamStore = $state({ current: null as MediaStream | null });
export const mirrorStore = $state({ on: true });
/** When the system (not the user's button) ended the screen share. */
export const screenEndedStore = $state({ at: 0 });

/** The planner's inputs besides the running sources. */
export const planInputs: { prefs: VideoPrefs; peers: number } = { prefs: { ...DEFAULT_VIDEO_PREFS }, peers: 1 };

export function setMirror(on: boolean): void {
  mirrorStore.on = on;
}
