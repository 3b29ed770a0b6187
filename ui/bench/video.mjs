// Receiving video: 300 frames of 720p30 AV1 through the page's own path
// (base64 text from the event, the decoder per sender, its canvas and the
// call's view of it on screen) against a bare decoder fed the same chunks as
// bytes, frames per second. The chunks are encoded first, outside the timing. `npm run bench:video` runs it in Chromium, `npm run
// bench:video -- webkit` in WebKitGTK's MiniBrowser.

import { aomChunks, hasAomenc } from '../tests/page/aom.mjs';
import { launch } from '../tests/page/browser.mjs';
import { serveHarness } from '../tests/page/harness.mjs';
import { startWebKit, waitFor, webkitMissing } from '../tests/page/webkitSession.mjs';
import { installFakeBridge } from '../tests/support/fake-bridge.js';

const FRAMES = 300;
const ROUNDS = 5;
const engine = process.argv[2] === 'webkit' ? 'WebKitGTK' : 'Chromium';

/**
 * Runs in the page: the frames per second of each round, both ways. The
 * chunks are encoded here unless `given` ({key, timestamp, data in base64}).
 */
async function measure([frames, rounds, given]) {
  const width = 1280;
  const height = 720;
  const chunks = [];
  let texts;
  if (given) {
    texts = given.map((c) => c.data);
    for (const c of given) chunks.push({ key: c.key, timestamp: c.timestamp, data: Uint8Array.from(atob(c.data), (ch) => ch.charCodeAt(0)) });
  } else {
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
    texts = chunks.map((c) => {
      let s = '';
      for (let i = 0; i < c.data.length; i += 0x8000) s += String.fromCharCode(...c.data.subarray(i, i + 0x8000));
      return btoa(s);
    });
  }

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

  const out = { chunks: chunks.length, bare: [], page: [], inWorker: window.harness.call.videoDrawing?.inWorker === true };
  for (let r = 0; r < rounds; r++) {
    out.bare.push(await bare());
    out.page.push(await page(r));
  }
  return out;
}

/** Chromium through playwright, with the fake bridge put in before the page's scripts. */
async function inChromium(url) {
  const browser = await launch();
  try {
    const page = await (await browser.newContext()).newPage();
    await page.addInitScript(installFakeBridge, { answers: {} });
    await page.goto(url);
    await page.waitForFunction(() => !!window.harness);
    return await page.evaluate(measure, [FRAMES, ROUNDS]);
  } finally {
    await browser.close();
  }
}

/**
 * The chunks for WebKitGTK, from aomenc: its own AV1 encoder brings the web
 * process down after a few dozen 720p frames. Like the Chromium frames: a
 * hue that turns 7° a frame and a white band that moves.
 */
function webkitChunks() {
  if (!hasAomenc()) throw new Error('WebKitGTK needs aomenc (aom-tools) for its chunks');
  const [width, height] = [1280, 720];
  const frame = (i) => {
    const y = Buffer.alloc(width * height, 100);
    const [left, top] = [40 + (i % 200), 80 + (i % 300)];
    for (let row = top; row < top + 48; row++) y.fill(235, row * width + left, row * width + left + 240);
    const hue = (i * 7 * Math.PI) / 180;
    const quarter = (width * height) / 4;
    return Buffer.concat([y, Buffer.alloc(quarter, 128 + Math.round(50 * Math.cos(hue))), Buffer.alloc(quarter, 128 + Math.round(50 * Math.sin(hue)))]);
  };
  return aomChunks({ width, height, count: FRAMES, frame, options: ['--kf-max-dist=60', '--target-bitrate=1200', '--lag-in-frames=0'] });
}

/** WebKitGTK over WebDriver; the views measured here need no bridge. */
async function inWebKit(url) {
  const missing = webkitMissing();
  if (missing.length) throw new Error(`WebKitGTK cannot run here; not installed: ${missing.join(', ')}`);
  const browser = await startWebKit();
  try {
    await browser.wd('POST', '/timeouts', { script: 600_000 });
    await browser.goto(url);
    await waitFor(() => browser.run('return !!window.harness'), 'the harness');
    // The application starts GStreamer in every web process before the page
    // runs (WebCodecs would abort the process otherwise); MiniBrowser does
    // not, and asking a media element about a type starts it.
    await browser.run("return document.createElement('video').canPlayType('video/mp4')");
    const result = await browser.runAsync(
      `const done = arguments[arguments.length - 1];
      (${measure})(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
      [[FRAMES, ROUNDS, webkitChunks()]],
    );
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await browser.close();
  }
}

const harness = await serveHarness();
try {
  const url = `${harness.url}/index.html`;
  const result = engine === 'WebKitGTK' ? await inWebKit(url) : await inChromium(url);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const bareFps = median(result.bare);
  const pageFps = median(result.page);
  const rounded = (xs) => xs.map((x) => Math.round(x)).join(' ');
  const where = result.inWorker ? 'the video worker' : 'the page';
  console.log(`${engine}: ${result.chunks} chunks of 720p30 AV1 decoded and drawn in ${where}, median of ${ROUNDS} (rounds: bare ${rounded(result.bare)}; page ${rounded(result.page)})`);
  console.log(`bare decoder:      ${bareFps.toFixed(1)} frames/s`);
  console.log(`onVideoChunk path: ${pageFps.toFixed(1)} frames/s (${(pageFps / bareFps).toFixed(2)}x the bare decoder; goal 0.8x)`);
} finally {
  await harness.close();
}
