// The window this page runs in, through the shell's window commands. Every
// operation may be refused for a window role (the permission table), so the
// callers treat failures as "nothing happened".

import { transport } from './transport';
import type { Place, Size } from './prefs';

export interface WorkArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Monitor {
  workArea: WorkArea;
  scaleFactor: number;
}

function windowCall<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = transport();
  return t.invoke(`plugin:window|${command}`, { label: t.label, ...args }) as Promise<T>;
}

export const appWindow = {
  outerSize: () => windowCall<Size>('outer_size'),
  outerPosition: () => windowCall<Place>('outer_position'),
  /** Physical pixels per CSS pixel. */
  scaleFactor: () => windowCall<number>('scale_factor'),
  setSize: (size: Size) => windowCall<null>('set_size', { value: size }),
  setPosition: (place: Place) => windowCall<null>('set_position', { value: place }),
  isMaximized: () => windowCall<boolean>('is_maximized'),
  currentMonitor: () => windowCall<Monitor | null>('current_monitor'),
  availableMonitors: () => windowCall<Monitor[]>('available_monitors'),
  close: () => windowCall<null>('close'),
  minimize: () => windowCall<null>('minimize'),
  toggleMaximize: () => windowCall<null>('toggle_maximize'),
  setTitle: (title: string) => windowCall<null>('set_title', { value: title }),
  /** Moves the window with the pointer that is down now. */
  startDragging: () => windowCall<null>('start_dragging'),
  /** Resizes the window from an edge ("North") or corner ("SouthEast") with the pointer that is down now. */
  startResizeDragging: (direction: string) => windowCall<null>('start_resize_dragging', { value: direction }),
  requestUserAttention: () => windowCall<null>('request_user_attention', { value: 'critical' }),
  /** The shell sends "window-resized" {width, height} and "window-moved" {x, y} to the window concerned. */
  onResized: (handler: (size: Size) => void) => transport().listen('window-resized', handler as (p: unknown) => void),
  onMoved: (handler: (place: Place) => void) => transport().listen('window-moved', handler as (p: unknown) => void),
};

const closeSteps = new Set<() => Promise<unknown>>();

/** A close step that has not settled by then is left behind: the window still goes. */
export const CLOSE_STEP_MS = 3000;

/** Runs every close step; settles when all have, or when CLOSE_STEP_MS has passed. */
async function runCloseSteps(): Promise<void> {
  const steps = [...closeSteps].map((step) => Promise.resolve().then(step));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, CLOSE_STEP_MS)));
  await Promise.race([Promise.allSettled(steps), late]);
  clearTimeout(timer);
}

/**
 * Runs `step` each time this window closes, before it goes: by the page's
 * own controls or by the window manager; answers the stop.
 */
export function beforeClose(step: () => Promise<unknown>): () => void {
  transport().onCloseRequested(runCloseSteps);
  closeSteps.add(step);
  return () => void closeSteps.delete(step);
}

/** Closes the window once its close steps have settled, failed or not. */
export async function closeWindow(): Promise<void> {
  await runCloseSteps();
  await appWindow.close();
}

/** Tells `onChange` whether the window is maximised, now and after every resize; answers the stop. */
export function watchMaximized(onChange: (maximized: boolean) => void): () => void {
  const read = () =>
    void appWindow
      .isMaximized()
      .then(onChange)
      .catch(() => {});
  read();
  return appWindow.onResized(read);
}
