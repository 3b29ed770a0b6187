// Slider sends: the first at once, then at most one more per window, carrying
// the last value, so a drag costs a few commands and still ends exact.

export const SLIDER_THROTTLE_MS = 80;

export function throttle(send: () => void, ms = SLIDER_THROTTLE_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending = false;
  const close = () => {
    timer = null;
    if (!pending) return;
    pending = false;
    send();
    timer = setTimeout(close, ms);
  };
  return () => {
    if (timer) {
      pending = true;
      return;
    }
    send();
    timer = setTimeout(close, ms);
  };
}
