// The built page in WebKitGTK, the engine the application's windows use:
// MiniBrowser driven over WebDriver on a private Xvfb display. Skipped, with
// the reason, where the WebKit driver or Xvfb is not installed.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import { channelAnswers, pageSetup } from './channel.mjs';
import { serve } from './serve.mjs';

const DRIVER = '/usr/bin/WebKitWebDriver';
const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const XVFB = '/usr/bin/Xvfb';
const missing = [DRIVER, BROWSER, XVFB].filter((path) => !existsSync(path));
const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const fakeBridge = fileURLToPath(new URL('../support/fake-bridge.js', import.meta.url));

const CHANNEL_TEXTS = { 0: 'read https://example.org/docs/a.png and (see https://example.org/b).', 1: '😀🎉👍' };

/**
 * The page with the fake bridge put in before its own scripts, as a script of
 * the page's origin (which the content security policy admits): WebDriver has
 * no way to run a script before the page's.
 */
function bridgedPage() {
  const install = [
    readFileSync(fakeBridge, 'utf8').replace(/^export /gm, ''),
    `installFakeBridge(${JSON.stringify({ answers: channelAnswers() })}, window);`,
    `(${pageSetup})(${JSON.stringify({ count: 2, texts: CHANNEL_TEXTS, authors: ['node-ann'], extra: [] })});`,
    // Nothing from outside in this test: no animated emoji, no embed loading by itself.
    "localStorage.setItem('quor.animated-emoji', 'off'); localStorage.setItem('quor.embed-autoload', 'off');",
    "window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));",
  ].join('\n');
  const index = readFileSync(`${dist}/index.html`, 'utf8').replace('<script type="module"', '<script src="/bridge.js"></script>\n    <script type="module"');
  return { 'index.html': { type: 'text/html; charset=utf-8', body: index }, 'bridge.js': { type: 'text/javascript', body: install } };
}

function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, ms = 20_000) {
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

describe('WebKitGTK', { skip: missing.length ? `not installed: ${missing.join(', ')}` : false }, () => {
  const children = [];
  let server;
  let bridged;
  let base;
  let session;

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
  const run = (script) => wd('POST', `/session/${session}/execute/sync`, { script, args: [] });

  before(async () => {
    assert.ok(existsSync(`${dist}/index.html`), 'run `npm run build` first');
    server = await serve(dist);
    bridged = await serve(dist, bridgedPage());
    const display = `:${90 + Math.floor(Math.random() * 400)}`;
    children.push(spawn(XVFB, [display, '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], { stdio: 'ignore' }));
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    children.push(spawn(DRIVER, [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } }));
    await waitFor(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver');
    const created = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } } },
    });
    session = created.sessionId;
  });

  after(async () => {
    if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
    for (const child of children) child.kill();
    await server?.close();
    await bridged?.close();
  });

  for (const { query, role, window } of [
    { query: '', role: 'main', window: null },
    { query: '?window=overlay', role: 'overlay', window: 'overlay' },
  ]) {
    test(`the ${role} window starts under the content security policy`, async () => {
      await wd('POST', `/session/${session}/url`, { url: `${server.url}/index.html${query}` });
      await waitFor(() => run('return !!document.querySelector("main.window")'), 'the page');
      const state = await run(`
        const root = document.documentElement;
        const script = document.createElement('script');
        script.textContent = 'window.__ran = true';
        document.head.appendChild(script);
        return {
          role: document.querySelector('main.window').dataset.role,
          theme: root.getAttribute('data-theme'),
          tone: root.getAttribute('data-tone'),
          window: root.getAttribute('data-window'),
          injectedRan: window.__ran === true,
          danger: getComputedStyle(root).getPropertyValue('--danger').trim(),
        };`);
      assert.equal(state.role, role);
      assert.ok(['light', 'dark'].includes(state.theme));
      assert.equal(state.tone, 'neutral');
      assert.equal(state.window, window);
      assert.equal(state.injectedRan, false);
      assert.equal(state.danger, state.theme === 'dark' ? '#f2555a' : '#ed4245');
    });
  }

  test('a channel window draws links as anchors, emoji large and an image link as a card', async () => {
    await wd('POST', `/session/${session}/url`, { url: `${bridged.url}/index.html?window=channel&server=ns1&channel=ch1` });
    await waitFor(() => run('return !!document.querySelector("#msg-m1 .large-emoji")'), 'the channel');
    const state = await run(`
      const row = document.querySelector('#msg-m0');
      const links = [...row.querySelectorAll('.bubble a')].map((a) => [a.getAttribute('href'), a.rel, a.textContent]);
      const bubble = row.querySelector('.bubble').textContent;
      const glyphs = [...document.querySelectorAll('#msg-m1 .large-emoji .emoji-glyph')];
      const card = row.querySelector('.link-embed');
      return {
        links,
        tail: bubble.trim().endsWith(').'),
        glyphs: glyphs.map((g) => g.textContent),
        glyphSize: glyphs[0] && getComputedStyle(glyphs[0]).fontSize,
        cards: row.querySelectorAll('.link-embed').length,
        card: card && card.querySelector('.poster').textContent.replace(/\\s+/g, ' ').trim(),
        violations: window.__violations,
      };`);
    assert.deepEqual(state.links, [
      ['https://example.org/docs/a.png', 'noreferrer', 'https://example.org/docs/a.png'],
      ['https://example.org/b', 'noreferrer', 'https://example.org/b'],
    ]);
    assert.equal(state.tail, true);
    assert.deepEqual(state.glyphs, ['😀', '🎉', '👍']);
    assert.equal(state.glyphSize, '40px');
    assert.equal(state.cards, 1);
    assert.equal(state.card, '▣ Show image Loads from example.org');
    assert.deepEqual(state.violations, []);
  });

  test('an accent is mixed by the engine', async () => {
    const colour = await run(`
      localStorage.setItem('quor.accent', 'teal');
      window.dispatchEvent(new StorageEvent('storage', { key: 'quor.accent' }));
      const probe = document.createElement('div');
      probe.style.color = 'var(--accent-soft)';
      document.body.appendChild(probe);
      return getComputedStyle(probe).color;`);
    // #149a9a mixed 65 % with white, as rgb() or as color(srgb ...).
    const numbers = colour.match(/[\d.]+/g).map(Number);
    const channels = colour.startsWith('rgb') ? numbers.slice(0, 3).map((n) => n / 255) : numbers.slice(0, 3);
    const expected = [20, 154, 154].map((c) => 0.65 * (c / 255) + 0.35);
    channels.forEach((c, i) => assert.ok(Math.abs(c - expected[i]) < 0.01, `${colour} is not the teal mix`));
  });
});
