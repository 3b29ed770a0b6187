// A stand-in for the shell's page transport: records every call, answers from
// fixtures, and delivers events. Self-contained so that the browser tests can
// inject it as an init script before the page's own scripts run.

/**
 * @typedef {{ cmd: string, args: unknown, headers?: Record<string, string> }} Call
 * @typedef {unknown | { error: string } | ((args: unknown, call: Call) => unknown)} Answer
 * @typedef {{ answers?: Record<string, Answer>, label?: string }} FakeOptions
 */

/**
 * Installs the fake as `window.__QUOR__` (and `window.__QUOR_FAKE__` for the
 * test's own use) on the given global object and returns it.
 * @param {FakeOptions} [options]
 * @param {any} [target]
 */
export function installFakeBridge(options = {}, target = globalThis) {
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const listeners = new Map();
  /** @type {Call[]} */
  const calls = [];
  /** @type {{ event: string, payload: unknown }[]} */
  const emitted = [];
  /** @type {Record<string, Answer>} */
  const answers = { ...(options.answers || {}) };

  /** @param {string} event @param {unknown} payload */
  function fire(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return 0;
    for (const handler of [...handlers]) handler(JSON.parse(JSON.stringify(payload ?? null)));
    return handlers.size;
  }

  const fake = {
    calls,
    emitted,
    answers,
    label: options.label || 'main',
    /** @param {string} cmd @param {unknown} args @param {Record<string, string>} [headers] */
    invoke(cmd, args, headers) {
      /** @type {Call} */
      const call = headers ? { cmd, args, headers } : { cmd, args };
      calls.push(call);
      if (!(cmd in answers)) return Promise.reject(`unknown command ${cmd}`);
      const answer = answers[cmd];
      try {
        const value = typeof answer === 'function' ? answer(args, call) : answer;
        if (value && typeof value === 'object' && 'error' in value && Object.keys(value).length === 1) {
          return Promise.reject(/** @type {{ error: string }} */ (value).error);
        }
        // Answers cross the bridge as JSON: copies, never shared objects.
        return Promise.resolve(value).then((v) => (v === undefined ? null : JSON.parse(JSON.stringify(v))));
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
    /** @param {string} event @param {(payload: unknown) => void} handler */
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
    /** @param {string} event @param {unknown} payload */
    emit(event, payload) {
      emitted.push({ event, payload });
      fire(event, payload);
      return Promise.resolve();
    },
    /** @type {() => Promise<unknown>} */
    closeSteps: () => Promise.resolve(),
    /** @param {() => Promise<unknown>} steps */
    onCloseRequested(steps) {
      fake.closeSteps = steps;
    },
    /** What the shell does when the window manager closes the window. */
    requestClose() {
      return fake.closeSteps();
    },
    /** Same-origin file addresses, as the shell gives them. @param {string} path */
    convertFileSrc(path) {
      const origin = target.location ? target.location.origin : 'quor://localhost';
      return `${origin}/__file/${encodeURIComponent(path)}`;
    },
    fire,
    /** @param {string} event */
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    /** @param {string} cmd */
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd);
    },
    reset() {
      calls.length = 0;
      emitted.length = 0;
      listeners.clear();
    },
  };
  target.__QUOR__ = fake;
  target.__QUOR_FAKE__ = fake;
  return fake;
}
