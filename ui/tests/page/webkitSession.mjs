// WebKitGTK, the engine the application's windows use, for page tests and
// benchmarks: MiniBrowser driven over WebDriver on a private Xvfb display.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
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

const fakeBridge = new URL('../support/fake-bridge.js', import.meta.url);

/**
 * Overrides for `serve` that put the fake bridge (with `answers`) and then
 * `setup` (script text) in before the page's own scripts, as a script of the
 * page's origin, which the content security policy admits: WebDriver has no
 * way to run a script before the page's.
 */
export function bridgedIndex(dist, answers, setup = '') {
  const install = [
    readFileSync(fakeBridge, 'utf8').replace(/^export /gm, ''),
    `installFakeBridge(${JSON.stringify({ answers })}, window);`,
    setup,
  ].join('\n');
  // Before the first script of the HTML: the first asks of a window use the bridge at once.
  const index = readFileSync(`${dist}/index.html`, 'utf8').replace('<script', '<script src="/bridge.js"></script>\n    <script');
  return { 'index.html': { type: 'text/html; charset=utf-8', body: index }, 'bridge.js': { type: 'text/javascript', body: install } };
}

/**
 * A MiniBrowser session: `wd` is the raw WebDriver call, `goto` opens a
 * page, `run` and `runAsync` evaluate a script body (the latter's last
 * argument is its callback), `screenshot` answers a PNG of the window's page,
 * `close` ends everything started here. `screen` is the display's size;
 * `env` is added to the environment the driver and the engine's processes
 * start with; `driverPid` is the driver's process, whose descendants are the
 * browser and the engine's processes.
 */
export async function startWebKit({ screen = '1280x800', env = {} } = {}) {
  const children = [];
  const display = `:${90 + Math.floor(Math.random() * 400)}`;
  children.push(spawn(XVFB, [display, '-nolisten', 'tcp', '-screen', '0', `${screen}x24`], { stdio: 'ignore' }));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn(DRIVER, [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env, DISPLAY: display } });
  children.push(driver);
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
    screenshot: async () => Buffer.from(await wd('GET', `/session/${session}/screenshot`), 'base64'),
    close,
    driverPid: driver.pid,
  };
}
