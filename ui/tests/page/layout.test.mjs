// The main window's layout in WebKitGTK, the engine of the application's
// windows, at three window sizes: for each main view the regions side by side
// fill the window's width and reach its bottom, and nothing overflows. One
// screenshot per view and size goes to a folder for a person to look at; the
// test names it. Skipped, with the reason, where the WebKit driver or Xvfb is
// not installed.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serve } from './serve.mjs';
import { bridgedIndex, startWebKit, waitFor, webkitMissing } from './webkitSession.mjs';

const missing = webkitMissing();
const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
// Under the build folder of the check that runs the page tests, which keeps it.
const shots = resolve(repo, process.env.QUOR_BUILD_DIR ?? 'build/check', 'page-layout');

const SIZES = [
  [800, 600],
  [1280, 800],
  [1920, 1080],
];

const ME = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', usernameChosen: true };
const NOW = Date.parse('2026-12-01T12:00:00Z');

function answers() {
  return {
    platform: 'linux-x86_64',
    get_wallpaper: null,
    get_settings: { layout: 'corvane', systemNotifications: false },
    get_identity: ME,
    list_servers: [{ namespaceId: 'ns-home', name: 'Home', ownerNodeId: 'node-me', ownerAccount: 'acc-me', createdAt: 1 }],
    list_channels: [{ id: 'ch-general', name: 'general', kind: 'text', position: 0 }],
    list_members: [
      { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', role: 'owner' },
      { accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann', role: 'member' },
    ],
    list_messages: [
      { id: 'm1', channelId: 'ch-general', authorNodeId: 'node-ann', timestampMs: NOW - 60_000, text: 'a line long enough to wrap on the narrowest window '.repeat(4) },
      { id: 'm2', channelId: 'ch-general', authorNodeId: 'node-me', timestampMs: NOW - 30_000, text: 'hello' },
    ],
    list_connected_peers: [],
    list_host_peers: [],
    list_live_channels: [],
    list_reactions: [],
    message_deliveries: [],
    list_friends: [{ accountId: 'acc-ann', devices: ['node-ann'], username: 'ann', online: true }],
    list_direct_messages: [],
    last_seen: null,
    discover_servers: [],
    connection_graph: { nodeId: 'node-me', relays: [], peers: [], dialable: true },
    media_support: { canPlayVideo: true, canShowCamera: true, missing: [] },
  };
}

/**
 * The views, from the server view as it opens: `steps` are pairs of what to
 * wait for (an expression) and what to do then; `ready` tells the view is
 * drawn; `row` (of whether the window is wide) names the regions from left to
 * right that together make the window's width under the title bar.
 */
const VIEWS = [
  {
    name: 'server-members',
    // Pinned beside the channel on a wide window, a sheet over it otherwise.
    steps: [["document.querySelector('.members-button')", "innerWidth < 1000 && document.querySelector('.members-button').click()"]],
    ready: "document.querySelector('.member-list .row, .member-list li')",
    row: (wide) => (wide ? ['.rooms-nav', '.channel-view > .main', '.member-list'] : ['.rooms-nav', '.channel-view']),
  },
  {
    name: 'server',
    // Open from the start on a wide window only.
    steps: [["innerWidth < 1000 || document.querySelector('.member-list')", "innerWidth >= 1000 && document.querySelector('.members-button').click()"]],
    ready: "!document.querySelector('.member-list')",
    row: () => ['.rooms-nav', '.channel-view'],
  },
  {
    name: 'friends',
    steps: [
      ["document.querySelector('.rooms-nav .people')", "document.querySelector('.rooms-nav .people').click()"],
      ["document.querySelector('.rooms-nav .friend')", "document.querySelector('.rooms-nav .friend').click()"],
    ],
    ready: "document.querySelector('.conversation')",
    row: () => ['.rooms-nav', '.conversation'],
  },
  {
    name: 'settings',
    steps: [
      ["document.querySelector('.self-card .gear')", "document.querySelector('.self-card .gear').click()"],
      ["document.querySelector('.self-menu')", "[...document.querySelectorAll('.self-menu [role=menuitem]')].find((b) => b.textContent.includes('Settings')).click()"],
    ],
    ready: "document.querySelector('.settings-backdrop')",
    row: () => ['.settings-backdrop'],
  },
  {
    name: 'profile-dialog',
    steps: [["document.querySelector('.self-card .card')", "document.querySelector('.self-card .card').click()"]],
    ready: "document.querySelector('#profile-title')",
    row: () => ['.backdrop'],
    dialog: '.modal',
  },
];

/** What the page measures of a view: its regions' boxes and every overflow. */
function measure(row, dialog) {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  };
  const root = document.documentElement;
  const regions = row.map((selector) => {
    const el = document.querySelector(selector);
    return el ? { selector, ...box(el), sideways: el.scrollWidth - el.clientWidth } : { selector };
  });
  const modal = dialog ? document.querySelector(dialog) : null;
  const close = modal?.querySelector('.modal-close');
  return {
    width: innerWidth,
    height: innerHeight,
    page: { width: root.scrollWidth, height: root.scrollHeight },
    titleBottom: document.querySelector('.title-bar').getBoundingClientRect().bottom,
    regions,
    modal: modal && box(modal),
    close: close && box(close),
  };
}

describe('main window layout in WebKitGTK', { skip: missing.length ? `not installed: ${missing.join(', ')}` : false }, () => {
  let server;
  let browser;
  const run = (script) => browser.run(script);

  before(async () => {
    assert.ok(existsSync(`${dist}/index.html`), 'run `npm run build` first');
    server = await serve(dist, bridgedIndex(dist, answers(), "localStorage.setItem('quor.theme', 'light');"));
    browser = await startWebKit({ screen: '1920x1200' });
    mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  for (const [width, height] of SIZES) {
    test(`at ${width}×${height} every main view fills the window and nothing overflows`, async (t) => {
      t.diagnostic(`screenshots in ${shots}`);
      // The size asked is the page's: MiniBrowser's own bar sits above it.
      await browser.wd('POST', '/window/rect', { x: 0, y: 0, width, height });
      const [, innerHeight] = await run('return [innerWidth, innerHeight]');
      await browser.wd('POST', '/window/rect', { x: 0, y: 0, width, height: height + (height - innerHeight) });
      for (const view of VIEWS) {
        await browser.goto(`${server.url}/index.html`);
        await waitFor(() => run("return !!document.querySelector('#msg-m2')"), 'the server view');
        for (const [until, then] of view.steps) {
          await waitFor(() => run(`return !!(${until})`), `${until} in the ${view.name} view`);
          await run(then);
        }
        await waitFor(() => run(`return !!(${view.ready})`), `the ${view.name} view`);
        // Two frames: the last parts drawn settle before measuring.
        await browser.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
        const m = await run(`return (${measure})(${JSON.stringify(view.row(width >= 1000))}, ${JSON.stringify(view.dialog ?? null)})`);
        writeFileSync(resolve(shots, `${view.name}-${width}x${height}.png`), await browser.screenshot());

        const where = `${view.name} at ${width}×${height}`;
        assert.deepEqual([m.width, m.height], [width, height], `${where}: the page's size`);
        assert.ok(m.page.width <= m.width && m.page.height <= m.height, `${where}: the page overflows: ${JSON.stringify(m.page)}`);
        let x = 0;
        for (const region of m.regions) {
          assert.ok(region.left !== undefined, `${where}: ${region.selector} is not drawn`);
          // A column resizer's one pixel may sit between two regions.
          assert.ok(Math.abs(region.left - x) <= 2, `${where}: ${region.selector} starts at ${region.left}, not ${x}`);
          assert.ok(Math.abs(region.bottom - m.height) <= 1, `${where}: ${region.selector} ends at ${region.bottom} of ${m.height}`);
          assert.ok(region.top <= m.titleBottom + 1, `${where}: ${region.selector} starts ${region.top - m.titleBottom} px under the title bar`);
          assert.ok(region.sideways <= 0, `${where}: ${region.selector} overflows sideways by ${region.sideways} px`);
          x = region.right;
        }
        assert.ok(Math.abs(x - m.width) <= 1, `${where}: a band of ${m.width - x} px is left empty on the right`);
        if (view.dialog) {
          const { modal, close } = m;
          assert.ok(modal.left >= 0 && modal.top >= 0 && modal.right <= m.width && modal.bottom <= m.height, `${where}: the dialog leaves the window`);
          assert.ok(close.right - close.left <= 40 && close.bottom - close.top <= 40, `${where}: the close button is ${close.right - close.left} px wide`);
          assert.ok(close.right > modal.right - 40 && close.top < modal.top + 40, `${where}: the close button is not in the corner`);
        }
      }
    });
  }
});
