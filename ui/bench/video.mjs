// Receiving video: 300 frames of 720p30 AV1 through the page's own path
// (base64 text from the event, the decoder per sender, its canvas and the
// call's view of it on screen) against a bare decoder fed the same chunks as
// bytes, in Chromium, frames per second. The chunks are encoded in the page first, outside the
// timing. `npm run bench:video`.

import { launch } from '../tests/page/browser.mjs';
import { serveHarness } from '../tests/page/harness.mjs';
import { installFakeBridge } from '../tests/support/fake-bridge.js';

const FRAMES = 300;
const ROUNDS = 5;

const harness = await serveHarness();
const browser = await launch();
try {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(installFakeBridge, { answers: {} });
  await page.goto(`${harness.url}/index.html`);
  await page.waitForFunction(() => !!window.harness);
  const result = await page.evaluate(
    async ([frames, rounds]) => {
      const width = 1280;
      const height = 720;
      const chunks = [];
      const encoder = new VideoEncoder({ output: (c) => {
        const data = new Uint8Array(c.byteLength);
        c.copyTo(data);
        chunks.push({ key: c.type === 'key', timestamp: c.timestamp, data });
      }, error: (e) => { throw e; } });
      encoder.configure({ codec: 'av01.0.08M.08', width, height, bitrate: 1_200_000, framerate: 30, latencyMode: 'realtime' });
      const canvas = new OffscreenCanvas(width, height);
      const g = canvas.getContext('2d');
      for (let i = 0; i < frames; i++) {
        g.fillStyle = `hsl(${(i * 7) % 360}, 60%, 45%)`;
        g.fillRect(0, 0, width, height);
        g.fillStyle = '#fff';
        g.font = '48px sans-serif';
        g.fillText(`frame ${i}`, 40 + (i % 200), 120 + (i % 300));
        const frame = new VideoFrame(canvas, { timestamp: Math.round((i * 1e6) / 30) });
        encoder.encode(frame, { keyFrame: i % 60 === 0 });
        frame.close();
        if (encoder.encodeQueueSize > 4) await new Promise((r) => setTimeout(r, 0));
      }
      await encoder.flush();
      const texts = chunks.map((c) => {
        let s = '';
        for (let i = 0; i < c.data.length; i += 0x8000) s += String.fromCharCode(...c.data.subarray(i, i + 0x8000));
        return btoa(s);
      });

      async function bare() {
        let drawn = 0;
        const start = performance.now();
        const decoder = new VideoDecoder({ output: (f) => { drawn++; f.close(); }, error: () => {} });
        decoder.configure({ codec: 'av01.0.08M.08', optimizeForLatency: true });
        for (const c of chunks) decoder.decode(new EncodedVideoChunk({ type: c.key ? 'key' : 'delta', timestamp: c.timestamp, data: c.data }));
        await decoder.flush();
        decoder.close();
        return (drawn * 1000) / (performance.now() - start);
      }

      async function page(round) {
        const { onVideoChunk, videoFramesStore } = window.harness.call;
        // The view a call shows for another participant's camera, on screen.
        const node = `bench-${round}`;
        const takeDown = window.harness.mount('PeerVideo', { nodeId: node, layer: 0 });
        const before = videoFramesStore.tick;
        const start = performance.now();
        chunks.forEach((c, i) => onVideoChunk(node, 0, c.key, c.timestamp, texts[i], i));
        while (videoFramesStore.tick - before < chunks.length) await new Promise((r) => setTimeout(r, 1));
        const fps = (chunks.length * 1000) / (performance.now() - start);
        takeDown();
        return fps;
      }

      const out = { chunks: chunks.length, bare: [], page: [] };
      for (let r = 0; r < rounds; r++) {
        out.bare.push(await bare());
        out.page.push(await page(r));
      }
      return out;
    },
    [FRAMES, ROUNDS],
  );
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const bareFps = median(result.bare);
  const pageFps = median(result.page);
  console.log(`${result.chunks} chunks of 720p30 AV1, median of ${ROUNDS}`);
  console.log(`bare decoder:      ${bareFps.toFixed(1)} frames/s`);
  console.log(`onVideoChunk path: ${pageFps.toFixed(1)} frames/s (${(pageFps / bareFps).toFixed(2)}x the bare decoder; goal 0.8x)`);
} finally {
  await browser.close();
  await harness.close();
}
