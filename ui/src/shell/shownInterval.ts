// Repeated work that only a shown page needs: a window hidden to the tray
// or minimised is woken by none of it, and the work runs once as the page
// shows again, so what it keeps current is current when seen.

/** Runs `work` every `ms` while the document is visible; returns the function that stops it. */
export function everyWhileShown(ms: number, work: () => void): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    timer ??= setInterval(work, ms);
  };
  const pause = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onVisibility = () => {
    if (document.hidden) pause();
    else if (timer === null) {
      work();
      start();
    }
  };
  if (!document.hidden) start();
  document.addEventListener('visibilitychange', onVisibility);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    pause();
  };
}
