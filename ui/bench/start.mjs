// The main window's start in Chromium (`npm run bench:start`, after `npm run
// build`): from loading the page to the drawn main layout, with 100 servers,
// 5,000 members in the first server and 500 friends in the fake bridge,
// against the same start with one bare server (goal: within 2x).

import { fileURLToPath } from 'node:url';
import { existsSync } from 'node:fs';
import { installFakeBridge } from '../tests/support/fake-bridge.js';
import { launch } from '../tests/page/browser.mjs';
import { serve } from '../tests/page/serve.mjs';

const dist = fileURLToPath(new URL('../dist', import.meta.url));
if (!existsSync(`${dist}/index.html`)) throw new Error('run `npm run build` first');

const ROUNDS = 7;
const me = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', usernameChosen: true };

function answers(servers, members, friends) {
  const list = Array.from({ length: servers }, (_, i) => ({ namespaceId: `ns-${i}`, name: `Server ${i}`, ownerNodeId: 'node-me', createdAt: i }));
  return {
    platform: 'linux-x86_64',
    get_wallpaper: null,
    get_settings: { layout: 'corvane', systemNotifications: false },
    get_identity: me,
    list_servers: list,
    list_channels: [{ id: 'ch', name: 'general', kind: 'text', position: 0 }],
    list_members: Array.from({ length: members }, (_, i) => ({
      accountId: `acc-${i}`,
      nodeId: `node-${i}`,
      devices: [`node-${i}`],
      username: `member ${i}`,
      role: i === 0 ? 'owner' : 'member',
    })),
    list_connected_peers: [],
    list_host_peers: [],
    list_live_channels: [],
    list_messages: [],
    list_reactions: [],
    message_deliveries: [],
    list_friends: Array.from({ length: friends }, (_, i) => ({ accountId: `f-${i}`, devices: [`fn-${i}`], username: `friend ${i}`, online: i % 3 === 0 })),
    last_seen: null,
    discover_servers: [],
    connection_graph: { nodeId: 'node-me', relays: [], peers: [], dialable: true },
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** One start in a fresh context: milliseconds from loading the page to the drawn main layout. */
async function startOnce(browser, url, fixture) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, { answers: fixture });
  // The main layout is drawn once the first server's channel heading shows;
  // noted in the page, so the driver's polling does not count.
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!document.querySelector('.channel-view h1')) return;
      window.__drawnAt = performance.now();
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${url}/index.html`, { timeout: 120_000 });
  await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 120_000 });
  const drawnAt = await page.evaluate(() => window.__drawnAt);
  await context.close();
  return drawnAt;
}

const server = await serve(dist);
const browser = await launch();
try {
  // The two starts take turns, so a burst of load on the shared machine falls on both.
  const bareFixture = answers(1, 0, 0);
  const fullFixture = answers(100, 5000, 500);
  const bareTimes = [];
  const fullTimes = [];
  for (let round = 0; round < ROUNDS; round++) {
    bareTimes.push(await startOnce(browser, server.url, bareFixture));
    fullTimes.push(await startOnce(browser, server.url, fullFixture));
  }
  const bare = median(bareTimes.slice(1));
  const full = median(fullTimes.slice(1));
  console.log(`start to the main layout (median of ${ROUNDS - 1} after a warm-up, the two taking turns)`);
  console.log(`  one bare server                        ${bare.toFixed(0).padStart(6)} ms`);
  console.log(`  100 servers, 5,000 members, 500 friends ${full.toFixed(0).padStart(5)} ms  ratio ${(full / bare).toFixed(2)} (goal <= 2)`);
} finally {
  await browser.close();
  await server.close();
}
