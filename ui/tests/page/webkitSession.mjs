// WebKitGTK, the engine the application's windows use, for page tests and
// benchmarks: MiniBrowser driven over WebDriver on a private Xvfb display.

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';

const DRIVER = '/usr/bin/WebKitWebDriver';
const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const XVFB = '/usr/bin/Xvfb';

/** What is missing to run WebKitGTK here, or an empty list. */
export const webkitMissing = () => [DRIVER, BROWSER, XVFB].filter((path) => !existsSync(path));

function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** Polls `check` until it answers truthy; `what` names the awaited thing. */
export async function waitFor(check, what, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // Not up yet.
    }
    if (Date.now() > end) throw new Error(`${what} did not start`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * A MiniBrowser session: `wd` is the raw WebDriver call, `goto` opens a
 * page, `run` and `runAsync` evaluate a script body (the latter's last
 * argument is its callback), `close` ends everything started here.
 */
export async function startWebKit() {
  const children = [];
  const display = `:${90 + Math.floor(Math.random() * 400)}`;
  children.push(spawn(XVFB, [display, '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], { stdio: 'ignore' }));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  children.push(spawn(DRIVER, [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } }));
  const wd = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(value)}`);
    return value;
  };
  let session;
  const close = async () => {
    if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
    for (const child of children) child.kill();
  };
  try {
    await waitFor(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver');
    const created = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } } },
    });
    session = created.sessionId;
  } catch (error) {
    await close();
    throw error;
  }
  return {
    wd: (method, path, body) => wd(method, `/session/${session}${path}`, body),
    goto: (url) => wd('POST', `/session/${session}/url`, { url }),
    run: (script, args = []) => wd('POST', `/session/${session}/execute/sync`, { script, args }),
    runAsync: (script, args = []) => wd('POST', `/session/${session}/execute/async`, { script, args }),
    close,
  };
}
