// Work the first screen does not need (decorations, side lists) waits until
// that screen is drawn: every answer of the bridge settles as a microtask, so
// work started with the data would otherwise all run before the first paint.

/** Runs `work` in a task after the next frame; at once in a task while the window is hidden, where no frame comes. */
export function afterPaint(work: () => void): void {
  if (document.hidden) setTimeout(work, 0);
  else requestAnimationFrame(() => setTimeout(work, 0));
}
