// The formatter of a message's time of day. Its first making in a window
// loads the locale's data, tens of ms; a channel window makes it while its
// first answers are on their way (src/asksEarly.ts), and the rows of every
// bundle of that window use that one.

declare global {
  interface Window {
    __QUOR_TIME_FORMAT__?: Intl.DateTimeFormat;
  }
}

/** A new formatter of hours and minutes in the user's locale. */
export function newTimeFormat(): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
}

/** Makes the window's formatter ahead of its first rows. */
export function makeTimeFormatEarly(): void {
  window.__QUOR_TIME_FORMAT__ ??= newTimeFormat();
}

/** The formatter made ahead, if one was. */
export function timeFormatMadeEarly(): Intl.DateTimeFormat | null {
  return (typeof window !== 'undefined' && window.__QUOR_TIME_FORMAT__) || null;
}
