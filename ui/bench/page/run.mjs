// The page's benchmarks in Chromium (`npm run bench:page`):
// - the announcer's synthesiser: render time per second of speech for each
//   sentence form, against the speech's own length (goal: at most 0.1);
// - the speech model cache: storing and reading back a 77 MB file, against
//   fetching the same bytes from a loopback server (goal: within 3x).

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launch } from '../../tests/page/browser.mjs';
import { serve } from '../../tests/page/serve.mjs';

const MODEL_BYTES = 77_000_000;
const out = mkdtempSync(join(tmpdir(), 'quor-bench-'));
process.env.QUOR_BENCH_OUT = out;
await build({ configFile: fileURLToPath(new URL('./vite.config.ts', import.meta.url)) });
const model = Buffer.alloc(MODEL_BYTES, 7);
const server = await serve(out, { 'model.onnx': { type: 'application/octet-stream', body: model } });
const browser = await launch();
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`${server.url}/harness.html`);
  await page.waitForFunction(() => 'bench' in window);

  const synth = await page.evaluate(() => {
    const { announcementSentence, render, SYNTH_RATE, MAIN_VOICE } = window.bench;
    const forms = [
      ['one name', 'voiceJoin', ['Ada']],
      ['two names', 'voiceJoin', ['Ada', 'Grace Hopper']],
      ['several', 'voiceLeave', ['a', 'b', 'c']],
      ['a long name', 'voiceLeave', ['Maximilian Alexander Theodore']],
      ['no sayable name', 'voiceJoin', ['🙂']],
    ];
    return forms.map(([label, kind, names]) => {
      const sentence = announcementSentence(kind, names);
      render(sentence, MAIN_VOICE); // warm up
      const runs = 20;
      let samples = 0;
      const start = performance.now();
      for (let i = 0; i < runs; i++) samples = render(sentence, MAIN_VOICE).length;
      const ms = (performance.now() - start) / runs;
      const speechMs = (samples / SYNTH_RATE) * 1000;
      return { label, sentence, renderMs: ms, speechMs, ratio: ms / speechMs };
    });
  });
  console.log('synthesiser: render time / speech length (goal <= 0.1)');
  for (const r of synth) {
    console.log(`  ${r.label.padEnd(16)} ${r.renderMs.toFixed(1).padStart(6)} ms for ${(r.speechMs / 1000).toFixed(2)} s  ratio ${r.ratio.toFixed(4)}  "${r.sentence}"`);
  }

  const cache = await page.evaluate(async (bytes) => {
    const { modelCache, clearModelCache } = window.bench;
    const url = `${location.origin}/model.onnx`;
    const times = { fetch: [], cache: [], put: [], match: [] };
    for (let round = 0; round < 3; round++) {
      let start = performance.now();
      const fetched = await (await fetch(url, { cache: 'no-store' })).arrayBuffer();
      times.fetch.push(performance.now() - start);
      if (fetched.byteLength !== bytes) throw new Error('short fetch');
      start = performance.now();
      await modelCache.put(url, new Response(fetched));
      const stored = performance.now();
      const back = await (await modelCache.match(url)).arrayBuffer();
      times.cache.push(performance.now() - start);
      times.put.push(stored - start);
      times.match.push(performance.now() - stored);
      if (back.byteLength !== bytes) throw new Error('short read');
      await clearModelCache();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[1];
    return { fetchMs: median(times.fetch), cacheMs: median(times.cache), putMs: median(times.put), matchMs: median(times.match) };
  }, MODEL_BYTES);
  console.log('model cache: store and read back 77 MB vs fetch from loopback (goal <= 3x)');
  console.log(
    `  fetch ${cache.fetchMs.toFixed(0)} ms, cache put+match ${cache.cacheMs.toFixed(0)} ms ` +
      `(put ${cache.putMs.toFixed(0)}, match ${cache.matchMs.toFixed(0)}), ratio ${(cache.cacheMs / cache.fetchMs).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await server.close();
  rmSync(out, { recursive: true, force: true });
}
