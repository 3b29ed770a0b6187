// Opening the built page as a channel window over the fake bridge, with a
// server, its members and a channel of generated messages.

import { installFakeBridge } from '../support/fake-bridge.js';
import { eventually } from './eventually.mjs';

export const ME = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me', 'node-me-2'], username: 'me', avatarHash: null };
export const NS = 'ns1';
export const CH = 'ch1';

export const MEMBERS = [
  { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me', 'node-me-2'], username: 'me', role: 'admin' },
  { accountId: 'acc-owner', nodeId: 'node-owner', devices: ['node-owner'], username: 'olga', role: 'owner' },
  { accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann', fullName: 'Ann Lee', role: 'member' },
  { accountId: 'acc-bob', nodeId: 'node-bob', devices: ['node-bob'], username: 'bob', role: 'admin' },
];

/** The fixed answers of a channel window; `extra` overrides or adds. */
export function channelAnswers(extra = {}) {
  return {
    platform: 'linux-x86_64',
    get_identity: ME,
    list_servers: [{ namespaceId: NS, name: 'Home', ownerNodeId: 'node-owner', ownerAccount: 'acc-owner' }],
    list_channels: [
      { id: CH, name: 'general', kind: 'text', position: 0 },
      { id: 'ch2', name: 'random', kind: 'text', position: 1 },
    ],
    list_members: MEMBERS,
    list_connected_peers: ['node-ann'],
    list_host_peers: [],
    list_live_channels: [],
    list_friends: [],
    media_support: { canPlayVideo: true, canShowCamera: true, missing: [] },
    message_deliveries: [],
    list_reactions: [],
    get_blob_path: null,
    get_settings: { layout: 'corvane', systemNotifications: false, klipyApiKey: '' },
    last_seen: null,
    get_avatar_data_url: null,
    ...extra,
  };
}

/**
 * Runs in the page before its scripts: the channel holds `count` messages a
 * minute apart (newest last), then the `extra` ones, and list_messages pages
 * through them like the native side, newest first within the limit. The
 * generated messages are made as pages ask for them, so a large channel
 * costs the page's start nothing; their texts come from `texts` by index, or
 * from `window.__textOf` (a rule for large channels) when set.
 */
export function pageSetup({ count, texts, authors, extra }) {
  const base = Date.now() - count * 60_000;
  const textOf = window.__textOf ?? ((i) => texts[i] ?? `message ${i}`);
  const generated = (i) => ({
    id: `m${i}`,
    channelId: 'ch1',
    authorNodeId: authors[i % authors.length],
    timestampMs: base + i * 60_000,
    text: textOf(i),
    kind: 'text',
  });
  const added = extra.map((message) => ({ channelId: 'ch1', timestampMs: Date.now(), kind: 'text', ...message }));
  window.__QUOR_FAKE__.answers.list_messages = (args) => {
    const before = args.before ? args.before.timestampMs : Infinity;
    const later = added.filter((m) => m.channelId === args.channelId && m.timestampMs < before);
    // The generated messages older than `before`: indices below `end`.
    const end = args.channelId === 'ch1' ? Math.min(count, Math.max(0, Math.ceil((before - base) / 60_000))) : 0;
    const start = Math.max(0, end - args.limit);
    const older = Array.from({ length: end - start }, (_, k) => generated(start + k));
    return [...older, ...later].slice(-args.limit).reverse();
  };
}

/**
 * A fresh context and page showing the channel window; collects page errors
 * and policy violations. `init` is one more script to run before the page's;
 * `textOf` (index → text, a self-contained function) gives the messages' texts;
 * `locale` is the browser's language.
 */
export async function openChannel(browser, baseUrl, { answers = {}, count = 20, texts = {}, textOf, authors = ['node-ann'], extra = [], storage = {}, viewport, locale, init, firstScreenFirst = false } = {}) {
  const context = await browser.newContext({ colorScheme: 'dark', viewport: viewport ?? { width: 1200, height: 800 }, locale });
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, { answers: channelAnswers(answers) });
  if (textOf) await page.addInitScript(`window.__textOf = ${textOf};`);
  await page.addInitScript(pageSetup, { count, texts, authors, extra });
  await page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  }, storage);
  if (init) await page.addInitScript(init.script, init.arg);
  if (firstScreenFirst) await holdPageUntilFirstScreen(page);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${baseUrl}/index.html?window=channel&server=${NS}&channel=${CH}`);
  await page.waitForSelector('.channel-view');
  return { context, page, errors };
}

/**
 * Holds the page's own script back until the first screen says it is done.
 * The two race by design (the first screen stands down when the page's rows
 * come first, as they can on a loaded machine); a test of what the first
 * screen draws needs it to come first.
 */
async function holdPageUntilFirstScreen(page) {
  await page.addInitScript(() => window.addEventListener('quor-first-screen-done', () => (window.__firstScreenDone = true), { once: true }));
  await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
    const done = () => page.evaluate(() => window.__firstScreenDone === true).catch(() => false);
    await eventually(done, (yes) => yes, { timeoutMs: 20_000 }).catch(() => {});
    await route.continue();
  });
}

/** The calls the page made of a command. */
export const callsOf = (page, cmd) => page.evaluate((c) => window.__QUOR_FAKE__.callsOf(c), cmd);

/** Delivers a native event to the page. */
export const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__QUOR_FAKE__.fire(e, p), [event, payload]);
