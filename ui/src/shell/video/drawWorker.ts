// The video worker: decodes other participants' video and draws it onto the
// canvases the page's views hand over, so decoded frames never cross to the
// page's thread, where turning one 720p frame into pixels took most of a
// display frame.

import { drawFrame, dueToDraw } from './frameDrawing';
import { LayerDecoders } from './layerDecoders';

/** What the page sends. `id` names one life of a layer, so the page can tell a dropped layer's late frames from a new one's. */
export type ToVideoWorker =
  | { type: 'chunk'; key: string; id: number; keyframe: boolean; timestamp: number; data: string; sequence: number }
  | { type: 'drop'; key: string }
  | { type: 'view'; view: number; key: string; canvas?: OffscreenCanvas }
  | { type: 'unview'; view: number };

/** What the worker answers: a decoded frame (the sender's frame gap in ms, once known), or that it cannot decode here. */
export type FromVideoWorker = { type: 'frame'; key: string; id: number; interval: number | null } | { type: 'unsupported' };

interface View {
  id: number;
  key: string;
  canvas: OffscreenCanvas;
  drawnAt: number;
  waiting: boolean;
}

// The page's types describe a window; a worker has only these of its own.
const scope = self as unknown as {
  postMessage(message: FromVideoWorker): void;
  onmessage: ((event: MessageEvent<ToVideoWorker>) => void) | null;
  requestAnimationFrame?: (draw: (now: number) => void) => number;
};
const post = (message: FromVideoWorker) => scope.postMessage(message);
// Engines without display frames in workers get a 60 Hz timer instead.
const nextDisplayFrame = (draw: (now: number) => void): void => {
  if (scope.requestAnimationFrame) scope.requestAnimationFrame(draw);
  else setTimeout(() => draw(performance.now()), 16);
};

const ids = new Map<string, number>();
const views = new Map<number, View>();
const decoders = new LayerDecoders((key, state) => {
  post({ type: 'frame', key, id: ids.get(key) ?? 0, interval: state.interval === null ? null : state.interval / 1000 });
  for (const view of views.values()) if (view.key === key) schedule(view);
});

function schedule(view: View): void {
  if (view.waiting) return;
  view.waiting = true;
  nextDisplayFrame((now) => {
    view.waiting = false;
    if (views.get(view.id) !== view) return;
    const state = decoders.get(view.key);
    const interval = state?.interval == null ? null : state.interval / 1000;
    if (!dueToDraw(now, view.drawnAt, interval, decoders.behind(view.key))) {
      schedule(view);
      return;
    }
    view.drawnAt = now;
    if (state?.current) drawFrame(view.canvas, state.current);
  });
}

function onMessage(message: ToVideoWorker): void {
  switch (message.type) {
    case 'chunk':
      ids.set(message.key, message.id);
      decoders.chunk(message.key, message.keyframe, message.timestamp, message.data, message.sequence);
      return;
    case 'drop':
      ids.delete(message.key);
      decoders.drop(message.key);
      return;
    case 'view': {
      const known = views.get(message.view);
      const canvas = message.canvas ?? known?.canvas;
      if (!canvas) return;
      const view: View = { id: message.view, key: message.key, canvas, drawnAt: -Infinity, waiting: false };
      views.set(message.view, view);
      // A view opened on a layer already playing shows its newest frame at once.
      schedule(view);
      return;
    }
    case 'unview':
      views.delete(message.view);
  }
}

if (typeof VideoDecoder === 'undefined' || typeof OffscreenCanvas === 'undefined') post({ type: 'unsupported' });
scope.onmessage = (event) => onMessage(event.data);
