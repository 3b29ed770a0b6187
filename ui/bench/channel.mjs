// The channel view with 10,000 messages behind it, in Chromium over the fake
// bridge, against a reference in the same run: the same rows as plain static
// HTML. Measures the first paint of the newest page (and the part of it after
// the code that draws the rows has their data, which leaves out the page's
// own start), each older page put in front (with the view held still) up to
// the 3,000-message cap, and frame times while scrolling, over a few rounds
// of both sides taken in turn (QUOR_BENCH_ROUNDS, default 5).
// `npm run build && npm run bench:channel`.
// The view starts as a channel window of a running application does: its
// local storage holds what an earlier window kept (the clock's pattern);
// QUOR_BENCH_FRESH=1 starts each round from empty storage instead.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launch } from '../tests/page/browser.mjs';
import { openChannel } from '../tests/page/channel.mjs';
import { serve } from '../tests/page/serve.mjs';

const dist = fileURLToPath(new URL('../dist', import.meta.url));
const TOTAL = 10_000;
const CAP = 3000;
const PAGE = 100;
const SCROLL_FRAMES = 240;
/** Rounds of both sides, taken in turn, so that a busy spell of a shared machine falls on both. */
const ROUNDS = Number(process.env.QUOR_BENCH_ROUNDS ?? 5);

/** The channel's texts, made in each page as it needs them (self-contained: it runs in the page). */
const textOf = (i) => (i % 7 === 0 ? `message ${i} 😀 with a little more text so that it wraps a bit on narrow windows` : `message ${i}`);

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

/** Frame intervals while the list scrolls by a fixed step each frame. */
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

/**
 * Scrolls to the top until the list holds `cap` messages; the time of each
 * page from the scroll to the frame that shows it, and the largest drift of
 * the row in view. The view draws only the rows near its view, so its rows
 * tell how many it holds (aria-setsize); the reference holds them all.
 */
function prependPages(page, { list, row, cap, addPage }) {
  return page.evaluate(
    async ([sel, rowSel, max, add]) => {
      const element = document.querySelector(sel);
      const held = () => Number(element.querySelector('[aria-setsize]')?.getAttribute('aria-setsize') ?? element.querySelectorAll(rowSel).length);
      const times = [];
      let drift = 0;
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      while (held() < max) {
        const before = held();
        const start = performance.now();
        element.scrollTop = 399;
        // The view asks for the older page itself, from its scroll handler,
        // run here at once so that it has drawn the rows it now shows.
        element.dispatchEvent(new Event('scroll'));
        const anchor = element.querySelectorAll(rowSel)[5];
        const offset = anchor.getBoundingClientRect().top;
        if (add) window[add]();
        while (held() === before) {
          if (performance.now() - start > 20_000) throw new Error(`no older page came after ${before} messages`);
          await frame();
        }
        await frame();
        times.push(performance.now() - start);
        drift = Math.max(drift, Math.abs(anchor.getBoundingClientRect().top - offset));
      }
      return { times, drift, rows: held(), drawn: element.querySelectorAll(rowSel).length };
    },
    [list, row, cap, addPage],
  );
}

/** The reference: rows of the same shape and text as static HTML, older pages put in front by plain DOM insertion. */
function referencePage() {
  const row = (i) =>
    `<div class="row" id="msg-m${i}"><div class="face">A</div><div class="col"><div class="by"><b>ann</b> <time>12:00</time></div><div class="bubble">${textOf(i)}</div></div></div>`;
  const rows = (from, to) => Array.from({ length: to - from }, (_, k) => row(from + k)).join('');
  return `<!doctype html><html><head><meta charset="utf-8"><style>
    body{margin:0;height:100vh;display:flex;flex-direction:column;font:14px sans-serif;background:#050507;color:#eee}
    .list{flex:1;overflow-y:auto;display:flex;flex-direction:column}.thread{margin-top:auto}
    .row{display:flex;gap:10px;padding:4px 16px;margin-top:8px}.face{width:36px;height:36px;border-radius:50%;background:#333;display:grid;place-items:center}
    .col{display:flex;flex-direction:column;max-width:78%}.bubble{padding:6px 11px;border-radius:9px;background:#1c1c22;white-space:pre-wrap}
  </style></head><body><div class="list"><div class="thread">${rows(TOTAL - PAGE, TOTAL)}</div></div>
  <script>
    let next = ${TOTAL - PAGE};
    const textOf = ${textOf};
    const html = (from, to) => { let s = ''; for (let i = from; i < to; i++) s += ${JSON.stringify(row(0))}.replace('msg-m0', 'msg-m' + i).replace(${JSON.stringify(textOf(0))}, textOf(i)); return s; };
    window.addOlder = () => {
      const list = document.querySelector('.list');
      const thread = document.querySelector('.thread');
      const top = list.scrollTop, height = list.scrollHeight;
      thread.insertAdjacentHTML('afterbegin', html(next - ${PAGE}, next));
      next -= ${PAGE};
      list.scrollTop = top + (list.scrollHeight - height);
    };
    document.querySelector('.list').scrollTop = 1e9;
  </script></body></html>`;
}

/**
 * Runs in the page before its scripts: notes the time of the first frame
 * that shows the newest row, so that no round trip of the driver counts.
 */
function watchFirstPaint(id) {
  // In the view, the rows' own time starts when the code that draws them
  // has their data: when it takes the newest page the window's HTML asked
  // for ahead (the hand-over of early answers), or else when it asks itself.
  const fake = window.__QUOR_FAKE__;
  const listMessages = fake?.answers.list_messages;
  if (listMessages) {
    fake.answers.list_messages = (args) => {
      window.__rowsAsked ??= performance.now();
      return listMessages(args);
    };
    const ahead = new Map();
    const take = ahead.get.bind(ahead);
    ahead.get = (key) => {
      const answer = take(key);
      if (answer && key.startsWith('list_messages ')) window.__rowsTaken ??= performance.now();
      return answer;
    };
    window.__QUOR_AHEAD__ = ahead;
  }
  const observer = new MutationObserver(() => {
    if (!document.getElementById(id)) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__firstPaint = performance.now()));
  });
  observer.observe(document, { childList: true, subtree: true });
}

/** The first paint from the navigation's start, and from when the rows' drawing had their data: the page's answer, or the HTML's arrival. */
const firstPaintOf = async (page) => {
  await page.waitForFunction(() => window.__firstPaint);
  return page.evaluate(() => ({
    total: window.__firstPaint,
    rows: window.__firstPaint - (window.__rowsTaken ?? window.__rowsAsked ?? performance.getEntriesByType('navigation')[0].responseEnd),
  }));
};

/** What a window of the running application left in local storage: that of one window opened and closed. */
async function keptStorage(browser, url) {
  if (process.env.QUOR_BENCH_FRESH) return {};
  const { context, page } = await openChannel(browser, url, { count: 30, authors: ['node-ann', 'node-bob'] });
  await page.waitForFunction(() => localStorage.length > 0);
  const kept = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  await context.close();
  return kept;
}

async function measureApp(browser, url, storage) {
  const init = { script: watchFirstPaint, arg: `msg-m${TOTAL - 1}` };
  const { context, page } = await openChannel(browser, url, { count: TOTAL, textOf, authors: ['node-ann', 'node-bob', 'node-ann'], init, storage });
  const firstPaint = await firstPaintOf(page);
  const pages = await prependPages(page, { list: '.message-list', row: '[id^="msg-"]', cap: CAP });
  const frames = await scrollFrames(page, '.message-list');
  await context.close();
  return { firstPaint, pages, frames };
}

async function measureReference(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(watchFirstPaint, `msg-m${TOTAL - 1}`);
  await page.goto(`${url}/reference.html`);
  const firstPaint = await firstPaintOf(page);
  const pages = await prependPages(page, { list: '.list', row: '.row', cap: CAP, addPage: 'addOlder' });
  const frames = await scrollFrames(page, '.list');
  await context.close();
  return { firstPaint, pages, frames };
}

/** The middle of the rounds' figures. */
const median = (values) => percentile(values, 50);

if (!existsSync(`${dist}/index.html`)) throw new Error('run `npm run build` first');
const server = await serve(dist, { 'reference.html': { type: 'text/html; charset=utf-8', body: referencePage() } });
const browser = await launch();
try {
  const app = [];
  const ref = [];
  const storage = await keptStorage(browser, server.url);
  for (let round = 0; round < ROUNDS; round++) {
    app.push(await measureApp(browser, server.url, storage));
    ref.push(await measureReference(browser, server.url));
  }
  // First paints: the median round. Pages and frames: every round's samples together.
  const figures = (runs) => ({
    total: median(runs.map((r) => r.firstPaint.total)),
    rows: median(runs.map((r) => r.firstPaint.rows)),
    pages: runs.flatMap((r) => r.pages.times),
    frames: runs.flatMap((r) => r.frames),
  });
  const ours = figures(app);
  const theirs = figures(ref);
  const line = (name, a, b) => console.log(`${name.padEnd(34)} ${a.toFixed(1).padStart(9)} ms ${b.toFixed(1).padStart(9)} ms ${(a / b).toFixed(2).padStart(7)}×`);
  if (process.env.QUOR_BENCH_FRESH) console.log('the view starts from empty storage');
  console.log(`${`channel of 10,000 messages, ${ROUNDS} rounds`.padEnd(34)} ${'view'.padStart(12)} ${'static HTML'.padStart(12)} ${'ratio'.padStart(8)}`);
  line('first paint of the newest page', ours.total, theirs.total);
  line('  of it, rows after their data', ours.rows, theirs.rows);
  line('older page put in front, p50', percentile(ours.pages, 50), percentile(theirs.pages, 50));
  line('older page put in front, p95', percentile(ours.pages, 95), percentile(theirs.pages, 95));
  line('scroll frame, p50', percentile(ours.frames, 50), percentile(theirs.frames, 50));
  line('scroll frame, p95', percentile(ours.frames, 95), percentile(theirs.frames, 95));
  if (process.env.QUOR_BENCH_DETAIL) {
    console.log('first paints (view):', app.map((r) => r.firstPaint.total.toFixed(0)).join(' '), '\nfirst paints (static):', ref.map((r) => r.firstPaint.total.toFixed(0)).join(' '));
  }
  const last = app[app.length - 1].pages;
  const drift = (runs) => Math.max(...runs.map((r) => r.pages.drift)).toFixed(1);
  console.log(`messages held: ${last.rows}, ${last.drawn} drawn (reference ${ref[0].pages.rows}, all drawn); largest drift of the row in view while pages went in front: ${drift(app)} px (reference ${drift(ref)} px)`);
} finally {
  await browser.close();
  await server.close();
}
