// The friends window with 1,000 friends and 100 servers, and a conversation
// of 3,000 direct messages, in Chromium over the fake bridge, each against a
// reference in the same run: the same names and rows as plain HTML. Measures
// the time from the data's arrival to the first screen of rows, one search
// keystroke to the redrawn list, and frame times while the conversation
// scrolls. Both sides run QUOR_BENCH_ROUNDS rounds (default 5) in turn.
// `npm run build && npm run bench:people`.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { installFakeBridge } from '../tests/support/fake-bridge.js';
import { launch } from '../tests/page/browser.mjs';
import { serve } from '../tests/page/serve.mjs';

const dist = fileURLToPath(new URL('../dist', import.meta.url));
const FRIENDS = 1000;
const SERVERS = 100;
const MESSAGES = 3000;
const SCROLL_FRAMES = 240;
const KEYSTROKE = '7';
const ROUNDS = Number(process.env.QUOR_BENCH_ROUNDS ?? 5);
/** About a window's height of friend rows: what first paint waits for on both sides. */
const FIRST_SCREEN = 20;

const ME = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', usernameChosen: true };
const names = Array.from({ length: FRIENDS }, (_, i) => `friend ${i} ${['ada', 'bo', 'cy', 'dee'][i % 4]}`);
const friends = names.map((username, i) => ({ accountId: `acc-${i}`, devices: [`node-${i}`], username, online: i % 3 === 0, status: 'online', servers: [] }));
const servers = Array.from({ length: SERVERS }, (_, i) => ({ namespaceId: `ns-${i}`, name: `server ${i}`, ownerNodeId: 'node-x', createdAt: i }));
const texts = Array.from({ length: MESSAGES }, (_, i) => (i % 7 === 0 ? `message ${i} 😀 with a little more text so that it wraps a bit on narrow windows` : `message ${i}`));
const base = Date.parse('2026-12-01T00:00:00Z');
const messages = texts.map((text, i) => ({
  id: `m${i}`,
  channelId: 'acc-0',
  authorNodeId: i % 3 ? 'node-0' : 'node-me',
  timestampMs: base + i * 60_000,
  text,
  kind: 'text',
}));

const answers = {
  platform: 'linux-x86_64',
  get_identity: ME,
  get_status: 'online',
  get_settings: { layout: 'lindove', systemNotifications: false },
  list_servers: servers,
  list_friends: friends,
  last_seen: null,
  list_live_channels: [],
  list_members: [],
  list_connected_peers: [],
  list_host_peers: [],
  get_peer_volumes: {},
  media_support: { canPlayVideo: true, canShowCamera: true, missing: [] },
  current_voice_channel: null,
  get_avatar_data_url: null,
  list_direct_messages: messages,
  list_dm_reactions: [],
  dm_call_channel: null,
};

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

/**
 * Runs in the page: notes the first frame at which `selector` matches `count`
 * elements, counted from the moment the data arrived (`window.__dataAt`, set
 * by the answer of `command` or by the reference's own script), so that both
 * sides measure drawing the same list rather than loading a page.
 */
function watchFirstPaint([selector, count, command]) {
  if (command) {
    const fake = window.__QUOR_FAKE__;
    const answer = fake.answers[command];
    // Answered once the page has shown a frame, as the reference gets its
    // names and as the native side's answer reaches the real window.
    fake.answers[command] = () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            window.__dataAt = performance.now();
            resolve(answer);
          }),
        ),
      );
  }
  const observer = new MutationObserver(() => {
    if (document.querySelectorAll(selector).length < count) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__firstPaint = performance.now() - window.__dataAt));
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function openPage(browser, url, { bridge, selector, count, command = null }) {
  const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 420, height: 900 } });
  const page = await context.newPage();
  if (bridge) await page.addInitScript(installFakeBridge, { answers });
  await page.addInitScript(watchFirstPaint, [selector, count, command]);
  await page.goto(url);
  const firstPaint = await (await page.waitForFunction(() => window.__firstPaint, null, { timeout: 60_000 })).jsonValue();
  return { context, page, firstPaint };
}

/** Types one keystroke into the field and times it to the frame that shows the list it leaves. */
function keystroke(page, field, rows) {
  return page.evaluate(
    ([fieldSel, rowSel, text]) =>
      new Promise((resolve) => {
        const input = document.querySelector(fieldSel);
        // The rows' first names and their number: what changes once the list is redrawn.
        const shape = () => {
          const rows = document.querySelectorAll(rowSel);
          return `${rows.length}:${[...rows].slice(0, 3).map((row) => row.textContent).join('|')}`;
        };
        const before = shape();
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (shape() === before) return;
          observer.disconnect();
          requestAnimationFrame(() => resolve({ ms: performance.now() - start, rows: document.querySelectorAll(rowSel).length }));
        });
        observer.observe(document.body, { childList: true, subtree: true });
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }),
    [field, rows, KEYSTROKE],
  );
}

/** Frame intervals while the list scrolls up by a fixed step each frame. */
function scrollFrames(page, selector) {
  return page.evaluate(
    ([sel, frames]) =>
      new Promise((resolve) => {
        const list = document.querySelector(sel);
        list.scrollTop = list.scrollHeight;
        const times = [];
        let last = performance.now();
        let n = 0;
        const step = () => {
          const now = performance.now();
          times.push(now - last);
          last = now;
          list.scrollTop -= 60;
          if (++n < frames) requestAnimationFrame(step);
          else resolve(times.slice(1));
        };
        requestAnimationFrame(step);
      }),
    [selector, SCROLL_FRAMES],
  );
}

const style = `body{margin:0;height:100vh;display:flex;flex-direction:column;font:14px sans-serif;background:#050507;color:#eee}`;

function friendsReference() {
  return `<!doctype html><html><head><meta charset="utf-8"><style>${style}
    .lists{flex:1;overflow-y:auto}.friend{display:flex;gap:10px;align-items:center;padding:6px 12px}.face{width:36px;height:36px;border-radius:50%;background:#333}
  </style></head><body><input id="search"><div class="lists"><ul class="friends"></ul><ul>${servers.map((s) => `<li>${s.name}</li>`).join('')}</ul></div>
  <script>
    const names = ${JSON.stringify(names)};
    const draw = (needle) => { document.querySelector('.friends').innerHTML = names.filter((n) => n.includes(needle)).map((n) => '<li class="friend"><span class="face"></span><span>' + n + '</span></li>').join(''); };
    document.getElementById('search').addEventListener('input', (e) => draw(e.target.value.trim().toLowerCase()));
    // The names come once the page has shown its first frame, as the bridge's answer comes to the view:
    // drawn while the page loads, they would wait for the document's first frame and time the page's start.
    requestAnimationFrame(() => setTimeout(() => {
      window.__dataAt = performance.now();
      draw('');
    }));
  </script></body></html>`;
}

function conversationReference() {
  const rows = texts
    .map((text, i) => `<div class="row" id="msg-m${i}"><div class="face">A</div><div class="col"><div class="by"><b>ann</b> <time>12:00</time></div><div class="bubble">${text}</div></div></div>`)
    .join('');
  return `<!doctype html><html><head><meta charset="utf-8"><style>${style}
    .list{flex:1;overflow-y:auto;display:flex;flex-direction:column}.thread{margin-top:auto}
    .row{display:flex;gap:10px;padding:4px 16px;margin-top:8px}.face{width:36px;height:36px;border-radius:50%;background:#333;display:grid;place-items:center}
    .col{display:flex;flex-direction:column;max-width:78%}.bubble{padding:6px 11px;border-radius:9px;background:#1c1c22;white-space:pre-wrap}
  </style></head><body><div class="list"><div class="thread"></div></div>
  <script>window.__dataAt = performance.now(); document.querySelector('.thread').innerHTML = ${JSON.stringify(rows)};</script></body></html>`;
}

if (!existsSync(`${dist}/index.html`)) throw new Error('run `npm run build` first');
const server = await serve(dist, {
  'friends-reference.html': { type: 'text/html; charset=utf-8', body: friendsReference() },
  'conversation-reference.html': { type: 'text/html; charset=utf-8', body: conversationReference() },
});
const browser = await launch();
try {
  const line = (name, ours, reference) =>
    console.log(`${name.padEnd(36)} ${ours.toFixed(1).padStart(9)} ms ${reference.toFixed(1).padStart(9)} ms ${(ours / reference).toFixed(2).padStart(7)}×`);

  async function friendsView() {
    const app = await openPage(browser, `${server.url}/index.html?window=friends`, { bridge: true, selector: 'button.friend', count: FIRST_SCREEN, command: 'list_friends' });
    await app.page.getByRole('button', { name: 'Search friends' }).click();
    const key = await keystroke(app.page, '#friends-search', 'button.friend');
    await app.context.close();
    return { firstPaint: app.firstPaint, key };
  }
  async function friendsPlain() {
    const ref = await openPage(browser, `${server.url}/friends-reference.html`, { bridge: false, selector: '.friend', count: FIRST_SCREEN });
    const key = await keystroke(ref.page, '#search', '.friend');
    await ref.context.close();
    return { firstPaint: ref.firstPaint, key };
  }
  async function conversationView() {
    const chat = await openPage(browser, `${server.url}/index.html?window=chat&account=acc-0`, { bridge: true, selector: `#msg-m${MESSAGES - 1}`, count: 1, command: 'list_direct_messages' });
    const frames = await scrollFrames(chat.page, '.conversation .message-list');
    await chat.context.close();
    return { firstPaint: chat.firstPaint, frames };
  }
  async function conversationPlain() {
    const still = await openPage(browser, `${server.url}/conversation-reference.html`, { bridge: false, selector: `#msg-m${MESSAGES - 1}`, count: 1 });
    const frames = await scrollFrames(still.page, '.list');
    await still.context.close();
    return { firstPaint: still.firstPaint, frames };
  }

  // Both sides take turns, round after round: a burst of load on the shared
  // machine then falls on both. Single times are the median round; frames are
  // every round's together.
  const runs = { friends: [], plain: [], chat: [], still: [] };
  for (let round = 0; round < ROUNDS; round++) {
    runs.friends.push(await friendsView());
    runs.plain.push(await friendsPlain());
    runs.chat.push(await conversationView());
    runs.still.push(await conversationPlain());
  }
  const median = (values) => percentile(values, 50);

  console.log(`${`1,000 friends, 100 servers, ${ROUNDS} rounds`.padEnd(36)} ${'view'.padStart(12)} ${'plain list'.padStart(12)} ${'ratio'.padStart(8)}`);
  line('data to first screen of rows', median(runs.friends.map((r) => r.firstPaint)), median(runs.plain.map((r) => r.firstPaint)));
  line('search keystroke to redraw', median(runs.friends.map((r) => r.key.ms)), median(runs.plain.map((r) => r.key.ms)));
  console.log(`  the search leaves ${runs.plain[0].key.rows} friends; the view draws ${runs.friends[0].key.rows} of them until the list is scrolled, the plain list all`);

  console.log(`${'3,000 direct messages'.padEnd(36)} ${'view'.padStart(12)} ${'static rows'.padStart(12)} ${'ratio'.padStart(8)}`);
  const chatFrames = runs.chat.flatMap((r) => r.frames);
  const stillFrames = runs.still.flatMap((r) => r.frames);
  line('data to first paint', median(runs.chat.map((r) => r.firstPaint)), median(runs.still.map((r) => r.firstPaint)));
  line('scroll frame, p50', percentile(chatFrames, 50), percentile(stillFrames, 50));
  line('scroll frame, p95', percentile(chatFrames, 95), percentile(stillFrames, 95));
} finally {
  await browser.close();
  await server.close();
}
