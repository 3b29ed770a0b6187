// The built page in WebKitGTK, the engine the application's windows use:
// MiniBrowser driven over WebDriver on a private Xvfb display. Skipped, with
// the reason, where the WebKit driver or Xvfb is not installed.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { channelAnswers, pageSetup } from './channel.mjs';
import { halvesChunks, hasAomenc } from './aom.mjs';
import { serveHarness } from './harness.mjs';
import { serve } from './serve.mjs';
import { bridgedIndex, startWebKit, waitFor, webkitMissing } from './webkitSession.mjs';

const missing = webkitMissing();
const dist = fileURLToPath(new URL('../../dist', import.meta.url));

const CHANNEL_TEXTS = { 0: 'read https://example.org/docs/a.png and (see https://example.org/b).', 1: '😀🎉👍' };

/** The channel window's page with its messages and nothing from outside. */
function bridgedPage() {
  return bridgedIndex(
    dist,
    channelAnswers(),
    [
      `(${pageSetup})(${JSON.stringify({ count: 2, texts: CHANNEL_TEXTS, authors: ['node-ann'], extra: [] })});`,
      // Nothing from outside in this test: no animated emoji, no embed loading by itself.
      "localStorage.setItem('quor.animated-emoji', 'off'); localStorage.setItem('quor.embed-autoload', 'off');",
      "window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));",
    ].join('\n'),
  );
}

describe('WebKitGTK', { skip: missing.length ? `not installed: ${missing.join(', ')}` : false }, () => {
  let server;
  let bridged;
  let browser;
  const run = (script) => browser.run(script);

  before(async () => {
    assert.ok(existsSync(`${dist}/index.html`), 'run `npm run build` first');
    server = await serve(dist);
    bridged = await serve(dist, bridgedPage());
    browser = await startWebKit();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await bridged?.close();
  });

  for (const { query, role, window } of [
    { query: '', role: 'main', window: null },
    { query: '?window=overlay', role: 'overlay', window: 'overlay' },
  ]) {
    test(`the ${role} window starts under the content security policy`, async () => {
      await browser.goto(`${server.url}/index.html${query}`);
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
    await browser.goto(`${bridged.url}/index.html?window=channel&server=ns1&channel=ch1`);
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

  test('the voice overlay names who is in the call, marks who speaks and who is muted, follows the call and stays see-through', async () => {
    const people = (annSpeaking) => [
      { nodeId: 'node-me', speaking: false, muted: false },
      { nodeId: 'node-ann', speaking: annSpeaking, muted: false },
      { nodeId: 'node-bob', speaking: false, muted: true },
    ];
    const overlay = await serve(
      dist,
      bridgedIndex(dist, {
        get_settings: { overlayMode: 'always' },
        get_identity: { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me' },
        current_voice_channel: ['ns1', 'live-1'],
        list_voice_participants: people(true),
        list_members: [
          { accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann' },
          { accountId: 'acc-bob', nodeId: 'node-bob', devices: ['node-bob'], username: 'bob' },
        ],
        list_friends: [],
      }),
    );
    const rows = () =>
      run(`return [...document.querySelectorAll('.voice-overlay li')].map((li) =>
        [li.querySelector('.name').textContent, li.classList.contains('speaking'), li.classList.contains('muted'), !!li.querySelector('svg')])`);
    try {
      await browser.goto(`${overlay.url}/index.html?window=overlay`);
      await waitFor(async () => (await rows()).some(([name]) => name === 'bob'), 'the overlay with its names');
      // In the order of their devices' ids, whoever speaks.
      assert.deepEqual(await rows(), [
        ['ann', true, false, false],
        ['bob', false, true, true],
        ['You', false, false, false],
      ]);
      const see = await run(`return [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]`);
      assert.deepEqual(see, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);

      await run(`window.__QUOR_FAKE__.fire('voice-participants', { namespaceId: 'ns1', participants: ${JSON.stringify(people(false))} })`);
      await waitFor(async () => !(await rows())[0][1], 'ann falling silent');
      await run(`window.__QUOR_FAKE__.fire('voice-state-changed', { namespaceId: null, channelId: null })`);
      await waitFor(() => run("return document.querySelectorAll('.voice-overlay li').length === 0 && document.querySelector('.voice-overlay.idle') !== null"), 'the call ending');
    } finally {
      await overlay.close();
    }
  });

  // Last: it leaves the page for the view harness.
  // A sender that changes size (a new quality, a resized screen) starts a new
  // stream with a new sequence header; WebKit's decoder would scale it to the first size.
  test('AV1 from aomenc decodes and draws in the video worker at each size it comes in, and the web process lives on', { skip: hasAomenc() ? false : 'aomenc (aom-tools) is not installed' }, async () => {
    const harness = await serveHarness();
    try {
      await browser.goto(`${harness.url}/index.html`);
      await waitFor(() => run('return !!window.harness'), 'the view harness');
      // The application starts GStreamer in every web process before the
      // page runs (WebCodecs would abort the process otherwise); MiniBrowser
      // does not, and asking a media element about a type starts it.
      await run("return document.createElement('video').canPlayType('video/mp4')");
      const shown = await browser.runAsync(
        `const done = arguments[arguments.length - 1];
        (async (all) => {
          const { onVideoChunk, videoFramesStore, hasVideo, videoDrawing } = window.harness.call;
          window.harness.mount('PeerVideo', { nodeId: 'node-aom', layer: 0 });
          const canvas = document.querySelector('canvas.peer-video');
          const sizes = [];
          let sequence = 0;
          let at = 0;
          for (const [chunks, width] of all) {
            const before = videoFramesStore.tick;
            chunks.forEach((c) => onVideoChunk('node-aom', 0, c.key, at + c.timestamp, c.data, ++sequence));
            at += chunks.length * 33_333;
            while (videoFramesStore.tick - before < chunks.length) await new Promise((r) => setTimeout(r, 5));
            for (let i = 0; i < 30 && canvas.width !== width; i++) await new Promise((r) => requestAnimationFrame(r));
            sizes.push([canvas.width, canvas.height]);
          }
          return { inWorker: videoDrawing.inWorker, shown: hasVideo('node-aom', 0), sizes };
        })(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
        [[[halvesChunks(), 320], [halvesChunks(160, 90), 160]]],
      );
      // The canvas took the frames' size, which only the worker drawing on it can give it.
      assert.deepEqual(shown, { inWorker: true, shown: true, sizes: [[320, 180], [160, 90]] });
      assert.equal(await run('return typeof window.harness.mount'), 'function');
    } finally {
      await harness.close();
    }
  });
});
