// What the page loads from outside services, against loopback doubles that
// the browser reaches under the services' own host names: animated emoji
// images, post frames of link embeds, and the GIF service.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startHttpsDouble } from '../support/https-double.mjs';
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';
import { callsOf, NS, CH, openChannel } from './channel.mjs';

const dist = fileURLToPath(new URL('../../dist', import.meta.url));
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const HOSTS = ['fonts.gstatic.com', 'platform.twitter.com', 'www.instagram.com', 'api.klipy.com', 'media.klipy.com'];

let browser;
let server;
let double;
/** Answers of the double by "host path-prefix"; set per test. */
let routes = {};

before(async () => {
  assert.ok(existsSync(`${dist}/index.html`), 'run `npm run build` first');
  server = await serve(dist);
  double = await startHttpsDouble((req, res) => {
    const host = (req.headers.host ?? '').split(':')[0];
    const path = req.url ?? '';
    const route = Object.entries(routes).find(([key]) => `${host} ${path}`.startsWith(key));
    if (!route) return res.writeHead(404).end();
    route[1](req, res, new URL(path, `https://${host}`));
  });
  browser = await launch(double.switches(HOSTS));
});

after(async () => {
  await browser?.close();
  await server?.close();
  await double?.close();
});

const requested = (prefix) => double.requests.filter((r) => `${r.host.split(':')[0]} ${r.path}`.startsWith(prefix)).length;

describe('animated emoji', () => {
  test('a 404 is remembered across a reload, a 500 is asked again, a picture shows', async () => {
    let heart = 500;
    routes = {
      'fonts.gstatic.com /s/e/notoemoji/latest/1f600/512.webp': (req, res) => res.writeHead(404).end(),
      'fonts.gstatic.com /s/e/notoemoji/latest/2764_fe0f/512.webp': (req, res) =>
        heart === 200 ? res.writeHead(200, { 'content-type': 'image/png' }).end(PNG) : res.writeHead(heart).end(),
    };
    double.requests.length = 0;
    const { context, page, errors } = await openChannel(browser, server.url, { count: 1, texts: { 0: '😀 ❤️' } });
    try {
      await page.waitForSelector('#msg-m0 .large-emoji');
      await page.waitForFunction(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('notoemoji')).length === 2);
      assert.equal(await page.locator('#msg-m0 img.emoji-glyph').count(), 0);
      assert.equal(requested('fonts.gstatic.com /s/e/notoemoji/latest/1f600/'), 1);
      assert.equal(requested('fonts.gstatic.com /s/e/notoemoji/latest/2764_fe0f/'), 1);
      heart = 200;
      await page.reload();
      await page.waitForSelector('#msg-m0 img.emoji-glyph');
      assert.equal(await page.locator('#msg-m0 img.emoji-glyph').getAttribute('alt'), '❤️');
      assert.match(await page.locator('#msg-m0 img.emoji-glyph').getAttribute('src'), /^blob:/);
      assert.equal(requested('fonts.gstatic.com /s/e/notoemoji/latest/1f600/'), 1, 'the cached 404 is not asked again');
      assert.equal(requested('fonts.gstatic.com /s/e/notoemoji/latest/2764_fe0f/'), 2);
      // A cached picture needs no request either.
      await page.reload();
      await page.waitForSelector('#msg-m0 img.emoji-glyph');
      assert.equal(requested('fonts.gstatic.com /s/e/notoemoji/latest/2764_fe0f/'), 2);
      assert.deepEqual(errors, []);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
    } finally {
      await context.close();
    }
  });
});

describe('link embeds', () => {
  test('post frames report their heights, held between 160 and 1200 pixels', async () => {
    const poster = (message) => (req, res) =>
      res
        .writeHead(200, { 'content-type': 'text/html' })
        .end(`<!doctype html><script>parent.postMessage(${JSON.stringify(JSON.stringify(message))}, '*');</script>`);
    routes = {
      'platform.twitter.com /embed/Tweet.html': poster({ 'twttr.embed': { method: 'twttr.private.resize', params: [{ height: 50 }] } }),
      'www.instagram.com /p/abc/embed/captioned/': poster({ type: 'MEASURE', details: { height: 5000 } }),
    };
    const texts = { 0: 'look https://x.com/someone/status/123abc', 1: 'and https://www.instagram.com/p/abc/' };
    const { context, page, errors } = await openChannel(browser, server.url, { count: 2, texts });
    try {
      const height = (id) => page.locator(`#msg-${id} iframe.post-frame`).evaluate((frame) => frame.style.height);
      await page.waitForFunction(() => document.querySelector('#msg-m0 iframe.post-frame')?.style.height === '160px');
      await page.waitForFunction(() => document.querySelector('#msg-m1 iframe.post-frame')?.style.height === '1200px');
      assert.equal(await height('m0'), '160px');
      assert.match(
        await page.locator('#msg-m0 iframe').getAttribute('src'),
        /^https:\/\/platform\.twitter\.com\/embed\/Tweet\.html\?dnt=true&id=123&theme=(dark|light)$/,
      );
      assert.deepEqual(errors, []);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
    } finally {
      await context.close();
    }
  });
});

describe('GIF picker', () => {
  const gif = (id, size, { thumbnail = `https://media.klipy.com/${id}-small.gif`, bytes } = {}) => ({
    id,
    title: `gif ${id}`,
    file: {
      sm: { gif: { url: thumbnail, width: 100, size: 10 } },
      hd: { gif: { url: `https://media.klipy.com/${id}.gif`, width: 400, ...(bytes === undefined ? {} : { size: bytes }) } },
    },
  });
  const GIF_BYTES = Buffer.concat([Buffer.from('GIF89a'), Buffer.alloc(100, 7)]);

  test('searches after typing stops, not for a trailing space, at once on Enter; posts a picked GIF; refuses one too large', async () => {
    const searches = [];
    // The double's record fills when the browser's request lands, which a
    // loaded machine delays: wait for it rather than for a fixed time.
    const searched = async (count) => {
      for (let waited = 0; searches.length < count && waited < 15000; waited += 50) await new Promise((r) => setTimeout(r, 50));
    };
    routes = {
      'api.klipy.com /api/v1/key-1/gifs/': (req, res, url) => {
        searches.push(url.pathname.endsWith('/trending') ? 'trending' : url.searchParams.get('q'));
        res.writeHead(200, { 'content-type': 'application/json' }).end(
          JSON.stringify({ result: true, data: { data: [gif('ok', 106), gif('huge', 0, { thumbnail: 'https://media.klipy.com/missing.gif' })] } }),
        );
      },
      'media.klipy.com /ok': (req, res) => res.writeHead(200, { 'content-type': 'image/gif' }).end(req.url.includes('small') ? PNG : GIF_BYTES),
      'media.klipy.com /huge.gif': (req, res) => {
        // No announced length: the running count has to stop it.
        res.writeHead(200, { 'content-type': 'image/gif' });
        const piece = Buffer.alloc(1024 * 1024, 1);
        let sent = 0;
        const more = () => {
          while (sent < 14 && res.write(piece)) sent++;
          if (sent >= 14) res.end();
          else res.once('drain', more);
        };
        res.on('error', () => {});
        more();
      },
    };
    const answers = { get_settings: { layout: 'corvane', systemNotifications: false, klipyApiKey: '  key-1 ' }, send_gif: null };
    const { context, page, errors } = await openChannel(browser, server.url, { count: 1, answers });
    const logs = [];
    page.on('console', (message) => logs.push(message.text()));
    try {
      await page.getByRole('button', { name: 'Post a GIF' }).click();
      await page.waitForSelector('.gif-picker .tile');
      assert.deepEqual(searches, ['trending']);
      // A thumbnail that fails shows the full GIF instead.
      await page.waitForFunction(() => document.querySelector('.tile[title="gif huge"] img')?.getAttribute('src') === 'https://media.klipy.com/huge.gif');
      const input = page.locator('.gif-picker input');
      await input.pressSequentially('cats');
      await searched(2);
      assert.deepEqual(searches, ['trending', 'cats']);
      await input.press('Space');
      // Longer than the typing pause: a search for the space would have gone out.
      await page.waitForTimeout(900);
      assert.deepEqual(searches, ['trending', 'cats'], 'a trailing space searches nothing');
      await input.press('Enter');
      await searched(3);
      assert.deepEqual(searches, ['trending', 'cats', 'cats']);

      await page.locator('.tile[title="gif huge"]').click();
      await page.waitForSelector('.gif-picker .error');
      assert.equal(await page.locator('.gif-picker .error').innerText(), 'That GIF is too large to post.');

      await page.locator('.tile[title="gif ok"]').click();
      await page.waitForSelector('.staged');
      assert.equal(await page.locator('.gif-picker').count(), 0);
      await page.locator('.composer textarea').press('Enter');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_gif').length === 1);
      const sent = (await callsOf(page, 'send_gif'))[0].args;
      assert.equal(sent.namespaceId, NS);
      assert.equal(sent.channelId, CH);
      assert.equal(sent.filename, 'gif ok');
      assert.equal(sent.text, null);
      assert.equal(sent.attribution, null);
      assert.deepEqual(Buffer.from(sent.dataBase64, 'base64'), GIF_BYTES);
      assert.ok(!logs.some((line) => line.includes('key-1')), 'no log line carries the key');
      assert.deepEqual(errors, []);
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
    } finally {
      await context.close();
    }
  });

  test('a key of spaces is no key', async () => {
    const answers = { get_settings: { layout: 'corvane', systemNotifications: false, klipyApiKey: '   ' } };
    const { context, page } = await openChannel(browser, server.url, { count: 1, answers });
    try {
      await page.getByRole('button', { name: 'Post a GIF' }).click();
      await page.waitForSelector('.gif-picker .error');
      assert.equal(await page.locator('.gif-picker .error').innerText(), 'This build has no GIF key. Add a KLIPY key in Settings to search.');
    } finally {
      await context.close();
    }
  });
});
