// Answers a channel window asked for before the page's own script ran (the
// first asks in its HTML, then the first screen), handed to the page so that
// it does not ask the native side a second time. Each of those is a bundle
// of its own, with its own copy of every module, so they meet on the window:
// a bundle that keeps answers shares one already kept for the same call, each
// answer goes once to the page's first call of the same command with the
// same arguments, and what is left when the page has taken over is dropped
// (a later call wants a fresh answer).

declare global {
  interface Window {
    __QUOR_AHEAD__?: Map<string, Promise<unknown>>;
  }
}

let keeping = false;
/** The answers this bundle's calls took from ahead. */
const taken = new WeakSet<Promise<unknown>>();

/** Makes this bundle's calls leave their answers for the page (the first asks' and the first screen's bundles only). */
export function keepAnswers(): void {
  keeping = true;
}

/** The answer of `command` with `args`: one asked ahead, else `ask()`'s. */
export function answerAhead(command: string, args: unknown, ask: () => Promise<unknown>): Promise<unknown> {
  if (typeof window === 'undefined') return ask();
  const ahead = window.__QUOR_AHEAD__;
  // The usual case costs no key: nothing was asked ahead, or all is taken.
  if (!keeping && !ahead?.size) return ask();
  const key = `${command} ${JSON.stringify(args)}`;
  if (keeping) {
    const kept = ahead?.get(key);
    if (kept) return kept;
    const answer = ask();
    // A failure is the page's to see, when it takes the answer.
    answer.catch(() => {});
    (window.__QUOR_AHEAD__ ??= new Map()).set(key, answer);
    return answer;
  }
  const early = ahead?.get(key);
  if (!early) return ask();
  ahead?.delete(key);
  taken.add(early);
  return early;
}

/** Whether `answer` was asked ahead: asked before the page listened for what changes it. */
export function answeredAhead(answer: Promise<unknown>): boolean {
  return taken.has(answer);
}

/** Drops what the page did not take. */
export function dropAnswers(): void {
  if (typeof window !== 'undefined') window.__QUOR_AHEAD__?.clear();
}
