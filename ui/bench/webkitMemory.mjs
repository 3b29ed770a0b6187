// The page's memory in WebKitGTK, the engine of the application's windows:
// the web processes' PSS and anonymous memory, WAIT seconds (default 30)
// after the page has drawn, of MiniBrowser showing a static page, the main
// window with no server, and the main window with SERVERS servers (default
// 50) of one channel of 200 own messages each, showing the first one's. The
// engine runs as in the application (no optimising script tier, one marking
// thread). Each case starts a browser of its own, round after round
// (ROUNDS, default 3), and the medians are printed with the load average.
// QUOR_DIST names another built page, measured in the same rounds as
// "before". `npm run build && npm run bench:webkit-memory`.

import { readFileSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { manyServers } from './manyServers.mjs';
import { serve } from '../tests/page/serve.mjs';
import { bridgedIndex, startWebKit, waitFor, webkitMissing } from '../tests/page/webkitSession.mjs';

const missing = webkitMissing();
if (missing.length) {
  console.error(`cannot run: not installed: ${missing.join(', ')}`);
  process.exit(2);
}

const dist = fileURLToPath(new URL('../dist', import.meta.url));
const before = process.env.QUOR_DIST;
const SERVERS = Number(process.env.SERVERS ?? 50);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const WAIT_MS = Number(process.env.WAIT ?? 30) * 1000;
const MESSAGES = 200;
// As the application's windows run their engine (platform/shell), on the test display.
const ENGINE = { JSC_useDFGJIT: 'false', JSC_numberOfGCMarkers: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' };

const STATIC_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>static</title></head>
<body><h1>A static page</h1><p>Text of a static page, drawn once and left alone.</p></body></html>`;

async function descendants(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      // The name may hold spaces and brackets: the fields after it are counted from its last ")".
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { ppid: Number(rest[1]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const walk = (of) => {
    for (const [child, { ppid, name }] of parents) {
      if (ppid !== of) continue;
      found.push({ pid: child, name });
      walk(child);
    }
  };
  walk(pid);
  return found;
}

const KIB = 1024;
function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) / KIB;
  return { pss: field('Pss'), anon: field('Pss_Anon') };
}

/** The web processes' PSS and anonymous memory (MiB) of one case, in a browser of its own. */
async function measure(url, servers) {
  const browser = await startWebKit({ env: ENGINE });
  try {
    await browser.goto(url);
    if (servers === null) {
      await waitFor(() => browser.run('return !!document.querySelector("h1")'), 'the static page');
    } else if (servers === 0) {
      await waitFor(() => browser.run('return document.body.innerText.includes("Create a server")'), 'the main window');
    } else {
      // The first server and its channel open by themselves.
      await waitFor(() => browser.run('return document.querySelectorAll(".message-row").length >= 10'), 'the message rows');
    }
    const rows = await browser.run('return document.querySelectorAll(".message-row").length');
    await new Promise((resolve) => setTimeout(resolve, WAIT_MS));
    const web = (await descendants(browser.driverPid)).filter((p) => p.name.startsWith('WebKitWebProces'));
    const sum = { pss: 0, anon: 0, rows, processes: web.length };
    for (const { pid } of web) {
      const one = rollup(pid);
      sum.pss += one.pss;
      sum.anon += one.anon;
    }
    return sum;
  } finally {
    await browser.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const builds = [{ what: 'this page', root: dist }, ...(before ? [{ what: 'before', root: before }] : [])];
const servers = [];
const staticServer = await serve(dist, { 'index.html': { type: 'text/html; charset=utf-8', body: STATIC_PAGE } });
servers.push(staticServer);
const cases = [{ what: 'static page', url: `${staticServer.url}/index.html`, servers: null }];
for (const build of builds) {
  for (const count of [0, SERVERS]) {
    const server = await serve(build.root, bridgedIndex(build.root, ...manyServers(count, MESSAGES)));
    servers.push(server);
    cases.push({ what: `${build.what}, ${count} servers`, url: `${server.url}/index.html`, servers: count });
  }
}

const results = cases.map(() => []);
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const [i, one] of cases.entries()) results[i].push(await measure(one.url, one.servers));
  }
} finally {
  for (const server of servers) await server.close();
}

const reference = median(results[0].map((r) => r.pss));
console.log(`web processes of WebKitGTK, ${WAIT_MS / 1000} s after drawing, median of ${ROUNDS} rounds; load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
for (const [i, one] of cases.entries()) {
  const pss = median(results[i].map((r) => r.pss));
  const anon = median(results[i].map((r) => r.anon));
  const rows = results[i][0].rows;
  console.log(
    `  ${one.what.padEnd(28)} PSS ${pss.toFixed(1).padStart(6)} MiB (${(pss / reference).toFixed(2)}x)  anonymous ${anon.toFixed(1).padStart(5)} MiB` +
      (one.servers ? `  ${rows} rows drawn` : '') +
      // The engine's collections and page decommits leave a round now and then some MiB up: each round, to see it.
      `  (rounds: ${results[i].map((r) => r.anon.toFixed(1)).join(' ')})`,
  );
}
