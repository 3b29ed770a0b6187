// What the web view can decode and show, as the native side reports it;
// everything counts as supported until it answers. Encoding is the page's
// own check (video/source.ts): where it cannot run, VideoEncoder is absent.

import { api } from '../api';
import type { MediaSupport } from '../records';

export const mediaSupportStore = $state({
  support: { canPlayVideo: true, canShowCamera: true, missing: [] } as MediaSupport,
});

let loading: Promise<void> | null = null;

/** Asks once per page; a failure keeps the permissive default. */
export function loadMediaSupport(): Promise<void> {
  loading ??= api
    .mediaSupport()
    .then((support) => {
      mediaSupportStore.support = support;
    })
    .catch(() => {});
  return loading;
}
