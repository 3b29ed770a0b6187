// A call's video code (capture, encoding, decoding) is fetched when a call
// first needs it, not with every window's first screen. Until it is asked for
// there is no camera, no screen and no decoder: nothing to stop or drop.

import { voiceStore } from '../stores/voiceState.svelte';

type CallVideo = typeof import('./call');

let loading: Promise<CallVideo> | null = null;
let loaded: CallVideo | null = null;

/** The video code, fetched the first time; it starts planning for the call as it is. */
export function loadVideo(): Promise<CallVideo> {
  loading ??= import('./call').then((video) => {
    video.setPeerCount(Math.max(1, voiceStore.participants.length - 1));
    return (loaded = video);
  });
  return loading;
}

/** Runs `work` with the video code, fetching it if needed; calls keep their order. */
export function withVideo(work: (video: CallVideo) => void): void {
  if (loaded) work(loaded);
  else void loadVideo().then(work);
}

/** The same for work the caller waits on: settled at once when the video code was never asked for. */
export async function afterVideo(work: (video: CallVideo) => Promise<void>): Promise<void> {
  if (loading) await work(await loading);
}

/** Runs `work` only once the video code was asked for: before that there is nothing for it to do. */
export function whenVideo(work: (video: CallVideo) => void): void {
  if (loading) withVideo(work);
}
