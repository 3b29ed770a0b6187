// How a view turns its layer's newest frame into pixels. That is the dear
// part, and frames can arrive faster than they were filmed (a burst after a
// stall), so a view draws at most once per display frame and no more often
// than the sender films.

// Half a 60 Hz display frame of slack, so arrival jitter never holds a
// frame back in a steady stream.
const JITTER_MS = 8;

// While the decoder works through a backlog (a burst after a stall), the
// newest frame is already late and about to be replaced: the view waits
// until it caught up, but draws at least this often, so a decoder that
// stays behind still shows motion.
const CATCHING_UP_DRAW_MS = 200;

/**
 * Whether a view that last drew at `drawnAt` draws again at `now`, for a
 * sender filming every `intervalMs` (null: not known yet) and a decoder
 * holding `behind` chunks that have not come out as frames yet.
 */
export function dueToDraw(now: number, drawnAt: number, intervalMs: number | null, behind = 0): boolean {
  if (behind > 1 && now - drawnAt < CATCHING_UP_DRAW_MS) return false;
  return intervalMs === null || now - drawnAt >= intervalMs - JITTER_MS;
}

export function drawFrame(canvas: HTMLCanvasElement | OffscreenCanvas, frame: VideoFrame): void {
  if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
    canvas.width = frame.displayWidth;
    canvas.height = frame.displayHeight;
  }
  (canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null)?.drawImage(frame, 0, 0);
}
