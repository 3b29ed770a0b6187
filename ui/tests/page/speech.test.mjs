// Dictation end to end in Chromium: the page's speech modules and worker,
// built with the recognition library's stand-in and pointed at a loopback hub
// double; the microphone is Chromium's fake capture playing WAVs that
// espeak-ng and sox make here. No real model runs: the stand-in's transcript
// only says how much audio it got.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { startHubDouble } from '../support/hub-double.mjs';
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';

const work = mkdtempSync(join(tmpdir(), 'quor-speech-'));
const out = join(work, 'dist');
/** @type {{ url: string, requests: string[], close: () => Promise<void> }} */
let hub;
/** @type {{ url: string, close: () => Promise<void> }} */
let server;

const sh = (cmd, args) => execFileSync(cmd, args, { stdio: 'pipe' });

/** A 48 kHz mono WAV of spoken text and silences: parts are text or seconds of quiet. */
function wav(name, parts) {
  const pieces = parts.map((part, i) => {
    const file = join(work, `${name}-${i}.wav`);
    if (typeof part === 'number') {
      sh('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file, 'trim', '0', String(part)]);
    } else {
      const raw = join(work, `${name}-${i}-raw.wav`);
      sh('espeak-ng', ['-s', '170', '-w', raw, part]);
      // espeak-ng ends each utterance with about 0.3 s of quiet: cut it, so the silences given are the pauses heard.
      sh('sox', [raw, '-r', '48000', '-c', '1', '-b', '16', file, 'reverse', 'silence', '1', '0.01', '0.5%', 'reverse']);
    }
    return file;
  });
  const file = join(work, `${name}.wav`);
  sh('sox', [...pieces, file]);
  return file;
}

before(async () => {
  hub = await startHubDouble({ sizeOf: (path) => (path.endsWith('.json') ? 2048 : 300 * 1024) });
  process.env.QUOR_SPEECH_HUB = hub.url;
  process.env.QUOR_SPEECH_OUT = out;
  await build({ configFile: fileURLToPath(new URL('../speech/vite.config.ts', import.meta.url)) });
  server = await serve(out);
});

after(async () => {
  await server?.close();
  await hub?.close();
  rmSync(work, { recursive: true, force: true });
});

/** A browser whose microphone plays `file` once, and a page of the harness in it. */
async function harness(file, { root = server } = {}) {
  const args = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--autoplay-policy=no-user-gesture-required'];
  if (file) args.push(`--use-file-for-fake-audio-capture=${file}%noloop`);
  const browser = await launch(args);
  const page = await (await browser.newContext()).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${root.url}/harness.html`);
  await page.waitForFunction(() => 'speech' in window);
  return { browser, page, errors };
}

/** Enables speech with a model and waits for its download to finish. */
async function download(page, model) {
  await page.evaluate((m) => {
    window.speech.chooseSpeechModel(m);
    window.speech.setSpeechEnabled(true);
    return window.speech.downloadModel();
  }, model);
  return page.evaluate(() => window.speech.snapshot());
}

/** Runs one dictation to its end; resolves to what the callbacks saw. */
function dictate(page, { cancelAfterMs = null } = {}) {
  return page.evaluate(
    (cancelAfter) =>
      new Promise((resolve) => {
        const log = { texts: [], pausing: [], micOff: 0, end: null, error: null, atCancel: null };
        const done = () => resolve(log);
        window.speech
          .startDictation({
            onText: (t) => log.texts.push(t),
            onPausing: (p) => log.pausing.push(p),
            onMicOff: () => (log.micOff += 1),
            onEnd: (t) => {
              log.end = t;
              done();
            },
            onError: (e) => {
              log.error = String(e?.message ?? e);
              done();
            },
          })
          .then((dictation) => {
            if (cancelAfter !== null) {
              setTimeout(() => {
                log.atCancel = { texts: log.texts.length, pausing: log.pausing.length, micOff: log.micOff };
                dictation.cancel();
                // Nothing may follow a cancel: wait long enough for it to have.
                setTimeout(done, 2500);
              }, cancelAfter);
            }
          }, (e) => {
            log.error = `could not start: ${e}`;
            done();
          });
      }),
    cancelAfterMs,
  );
}

describe('the model cache', () => {
  test('a file stored reads back whole with its type and length, and so does one stored by earlier pages as bytes', async () => {
    const { browser, page, errors } = await harness(null);
    try {
      const read = await page.evaluate(async () => {
        const { modelCache, modelCacheBytes, clearModelCache } = window.speech;
        const bytes = Uint8Array.from({ length: 300_000 }, (_, i) => i % 251);
        const url = 'https://hub.test/m/onnx/encoder.onnx';
        const earlier = 'https://hub.test/m/onnx/decoder.onnx';
        await modelCache.put(url, new Response(bytes, { headers: { 'content-type': 'application/x-onnx' } }));
        // The form earlier pages wrote: the bytes as an ArrayBuffer.
        await new Promise((resolve, reject) => {
          const request = indexedDB.open('quor-speech', 1);
          request.onsuccess = () => {
            const tx = request.result.transaction(['files', 'sizes'], 'readwrite');
            tx.objectStore('files').put({ data: bytes.slice(0, 1000).buffer, type: 'application/json' }, earlier);
            tx.objectStore('sizes').put(1000, earlier);
            tx.oncomplete = () => (request.result.close(), resolve());
            tx.onerror = () => reject(tx.error);
          };
        });
        const answer = async (key) => {
          const response = await modelCache.match(key);
          const back = new Uint8Array(await response.arrayBuffer());
          return { type: response.headers.get('content-type'), length: response.headers.get('content-length'), same: back.every((b, i) => b === i % 251), size: back.length };
        };
        const result = { stored: await answer(url), earlier: await answer(earlier), missing: (await modelCache.match('https://hub.test/none')) ?? null, total: await modelCacheBytes() };
        await clearModelCache();
        return result;
      });
      assert.deepEqual(read, {
        stored: { type: 'application/x-onnx', length: '300000', same: true, size: 300_000 },
        earlier: { type: 'application/json', length: '1000', same: true, size: 1000 },
        missing: null,
        total: 301_000,
      });
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });
});

describe('the model download', () => {
  test('base, then tiny: tiny is downloaded and the base files are deleted', async () => {
    const { browser, page, errors } = await harness(null);
    try {
      const base = await download(page, 'base');
      assert.equal(base.downloaded, 'base');
      assert.equal(base.error, '');
      const basePrefix = await page.evaluate(() => window.speech.modelHubPrefix('onnx-community/whisper-base.en'));
      let urls = await page.evaluate(() => window.speech.cachedUrls());
      assert.equal(urls.filter((u) => u.startsWith(basePrefix)).length, 3);
      // The runtime's own two files came from the page, not from outside.
      assert.equal(urls.filter((u) => u.startsWith(server.url) && /ort-wasm/.test(u)).length, 2);
      assert.ok(hub.requests.some((p) => p === '/onnx-community/whisper-base.en/resolve/main/config.json'));

      const tiny = await download(page, 'tiny');
      assert.equal(tiny.downloaded, 'tiny');
      urls = await page.evaluate(() => window.speech.cachedUrls());
      assert.deepEqual(urls.filter((u) => u.startsWith(basePrefix)), []);
      assert.equal(urls.filter((u) => u.includes('whisper-tiny.en/')).length, 3);
      assert.equal(tiny.bytes, await page.evaluate(() => window.speech.modelCacheBytes()));
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  test('a cancelled download leaves no error', async () => {
    const { browser, page } = await harness(null);
    try {
      const state = await page.evaluate(async () => {
        window.speech.setSpeechEnabled(true);
        const running = window.speech.downloadModel();
        await window.speech.cancelModelDownload();
        await running;
        return window.speech.snapshot();
      });
      assert.equal(state.error, '');
      assert.equal(state.downloading, false);
      assert.equal(state.downloaded, null);
    } finally {
      await browser.close();
    }
  });

  test('a failing runtime fetch reads "Could not download the speech runtime (404)"', async () => {
    const runtime = readdirSync(join(out, 'assets')).filter((name) => name.startsWith('ort-wasm'));
    assert.equal(runtime.length, 2);
    const broken = await serve(out, Object.fromEntries(runtime.map((name) => [`assets/${name}`, { status: 404, type: 'text/plain', body: '' }])));
    const { browser, page } = await harness(null, { root: broken });
    try {
      const state = await download(page, 'tiny');
      assert.equal(state.error, 'Could not download the speech runtime (404)');
      assert.equal(state.downloaded, null);
    } finally {
      await browser.close();
      await broken.close();
    }
  });
});

describe('dictation', () => {
  test('8 s of silence ends by itself with ""', async () => {
    const { browser, page } = await harness(wav('silence', [10]));
    try {
      await download(page, 'tiny');
      const result = await dictate(page);
      assert.equal(result.error, null);
      assert.equal(result.end, '');
      assert.deepEqual(result.texts, []);
      assert.equal(result.micOff, 1);
    } finally {
      await browser.close();
    }
  });

  // Chromium's fake capture plays in real time: a loaded machine drops or pads some of it,
  // so the pause sits midway between the 0.8 s cut and the 1.5 s end (the exact edges
  // are the segmenter's unit tests, on samples).
  test('a 1.15 s pause cuts a segment; 4 s of quiet ends the dictation', async () => {
    const file = wav('pause', [0.5, 'Hello there, this is the first part.', 1.15, 'And this is the second part.', 4]);
    const { browser, page } = await harness(file);
    try {
      await download(page, 'tiny');
      const result = await dictate(page);
      assert.equal(result.error, null);
      const segments = result.end.match(/heard \d+\.\d seconds/g) ?? [];
      assert.equal(segments.length, 2, result.end);
      // Two segments: the pause cut the first without ending the dictation,
      // and the quiet after the second part ended it.
      assert.ok(result.pausing.includes(true));
      assert.equal(result.micOff, 1);
    } finally {
      await browser.close();
    }
  });

  test('40 s of speech is cut at 25 s', async () => {
    const sentence = 'Speech goes on and on, with names, places, numbers and more words, never stopping for long, ';
    const { browser, page } = await harness(wav('long', [sentence.repeat(10), 3]));
    try {
      await download(page, 'tiny');
      const result = await dictate(page);
      assert.equal(result.error, null);
      const first = Number(/heard (\d+\.\d) seconds/.exec(result.end)?.[1]);
      assert.ok(first >= 25 && first < 26, result.end);
    } finally {
      await browser.close();
    }
  });

  test('a cancel calls nothing back', async () => {
    const { browser, page } = await harness(wav('cancel', ['One two three four five six seven.', 3]));
    try {
      await download(page, 'tiny');
      const result = await dictate(page, { cancelAfterMs: 1200 });
      assert.equal(result.end, null);
      assert.equal(result.error, null);
      assert.deepEqual(
        { texts: result.texts.length, pausing: result.pausing.length, micOff: result.micOff },
        result.atCancel,
      );
    } finally {
      await browser.close();
    }
  });
});
