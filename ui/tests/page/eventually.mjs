// Waits for something the page does in its own time (a row drawn, a scroll
// position restored) by asking again, never by sleeping a fixed time, which
// a loaded machine outruns.

/**
 * Resolves to the first value of `read()` that `holds(value)` accepts; after
 * `timeoutMs` rejects with the last value read.
 * @template T
 * @param {() => Promise<T>} read
 * @param {(value: T) => boolean} holds
 */
export async function eventually(read, holds, { timeoutMs = 10_000, everyMs = 25 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (holds(value)) return value;
    if (Date.now() > deadline) throw new Error(`still ${JSON.stringify(value)} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
