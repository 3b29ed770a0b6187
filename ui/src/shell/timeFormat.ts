// The formatter of a message's time of day. The first use of Intl in a
// window's process loads the locale's data, 10–80 ms of its thread. When a
// channel window has no way of writing times kept or guessed, that is done on
// a worker thread while its first answers are on their way (src/asksEarly.ts):
// the data is the process's, so the formatter its rows then make costs about
// a millisecond. Every bundle of the window uses the one formatter made first.

declare global {
  interface Window {
    __QUOR_TIME_FORMAT__?: Intl.DateTimeFormat;
  }
}

const OPTIONS: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

/** A new formatter of hours and minutes in the user's locale. */
export function newTimeFormat(): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat(undefined, OPTIONS);
}

/** The window's formatter, made here when no bundle of the window has made it yet. */
export function windowTimeFormat(): Intl.DateTimeFormat {
  if (typeof window === 'undefined') return newTimeFormat();
  return (window.__QUOR_TIME_FORMAT__ ??= newTimeFormat());
}

/** The window's formatter, if a bundle of the window has made it. */
export function madeTimeFormat(): Intl.DateTimeFormat | null {
  return (typeof window !== 'undefined' && window.__QUOR_TIME_FORMAT__) || null;
}

/** What the worker runs: the same formatter, once, and word that it is done. */
const WARM_SOURCE = `new Intl.DateTimeFormat(undefined, ${JSON.stringify(OPTIONS)}).format(0); postMessage(0);`;

/**
 * Has the locale's data for the formatter loaded off the page's thread. Where
 * a worker cannot start, the rows' own formatter loads it, as without this.
 */
export function loadTimeDataAside(): void {
  if (typeof Worker === 'undefined' || typeof URL.createObjectURL !== 'function') return;
  const url = URL.createObjectURL(new Blob([WARM_SOURCE], { type: 'text/javascript' }));
  try {
    const worker = new Worker(url);
    worker.onmessage = worker.onerror = () => {
      worker.terminate();
      URL.revokeObjectURL(url);
    };
  } catch {
    URL.revokeObjectURL(url);
  }
}
