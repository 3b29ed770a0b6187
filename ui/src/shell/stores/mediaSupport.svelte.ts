// What the web view can decode, show and encode, as the native side reports
// it. Until it answers, video and camera count as supported; encoding does
// not, since an encoder that cannot run here ends the web process.

import { api } from '../api';
import type { MediaSupport } from '../records';

export const mediaSupportStore = $state({
  support: { canPlayVideo: true, canShowCamera: true, canEncodeVideo: false, missing: [] } as MediaSupport,
  answered: false,
});

let loading: Promise<void> | null = null;

/** Asks once per page; a failure keeps the answer held until then. */
export function loadMediaSupport(): Promise<void> {
  loading ??= api
    .mediaSupport()
    .then((support) => {
      mediaSupportStore.support = support;
    })
    .catch(() => {})
    .finally(() => {
      mediaSupportStore.answered = true;
    });
  return loading;
}
