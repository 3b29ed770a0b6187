// The page's one connection to the native shell. The shell injects a
// `window.__QUOR__` object before any page script runs; tests inject the
// fake bridge in its place. Nothing outside src/shell touches it.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  /** Calls a native command (or a "plugin:NAME|command" of the shell). */
  invoke(cmd: string, args: unknown, headers?: Record<string, string>): Promise<unknown>;
  /** Subscribes to a native event; returns the function that ends it. */
  listen(event: string, handler: EventHandler): () => void;
  /** Sends an event to every window of the application, this one included. */
  emit(event: string, payload: unknown): Promise<void>;
  /** Turns a local file path into an address the page may load. */
  convertFileSrc(path: string): string;
  /**
   * Hands over what the shell awaits before a window closed by the window
   * manager (Alt+F4, a title bar's button) goes; the shell gives up on it
   * after the same time limit as the page's own close.
   */
  onCloseRequested(steps: () => Promise<unknown>): void;
  /** The label of the window this page runs in. */
  readonly label: string;
}

declare global {
  interface Window {
    __QUOR__?: Transport;
  }
}

const missing: Transport = {
  invoke: (cmd) => Promise.reject(new Error(`${cmd}: the page is not running inside Quor`)),
  listen: () => () => {},
  emit: () => Promise.resolve(),
  convertFileSrc: (path) => path,
  onCloseRequested: () => {},
  label: 'main',
};

/** The shell's transport, or one whose calls all fail (a plain browser tab). */
export function transport(): Transport {
  return (typeof window !== 'undefined' && window.__QUOR__) || missing;
}
