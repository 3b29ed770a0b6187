// What the web view can decode and show, as the native side reports it.
// Until it answers, video and camera count as supported.

import { api } from '../api';
import type { MediaSupport } from '../records';

export const mediaSupportStore = $state({
  support: { canPlayVideo: true, canShowCamera: true, missing: [] } as MediaSupport,
});

let loading: Promise<void> | null = null;

/** Asks once per page; a failure keeps the optimistic answer. */
export function loadMediaSupport(): Promise<void> {
  loading ??= api
    .mediaSupport()
    .then((support) => {
      mediaSupportStore.support = support;
    })
    .catch(() => {});
  return loading;
}
