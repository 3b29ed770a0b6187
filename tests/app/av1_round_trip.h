// A page script the display tests run in the real application's window:
// fifteen frames of a small canvas encoded as AV1 and decoded again. It
// answers [typeof VideoEncoder, chunks, frames decoded]; a web process that
// ends on the way (GStreamer not started, libaom as WebKit sets it up) ends
// the WebDriver session instead.
#pragma once

namespace quor::testing::shell {

inline constexpr char kAv1RoundTrip[] = R"JS(
  const done = arguments[arguments.length - 1];
  const late = setTimeout(() => done(['no end within 30 s']), 30000);
  (async () => {
    const kind = typeof VideoEncoder;
    const config = { codec: 'av01.0.08M.08', width: 320, height: 180, bitrate: 300000, framerate: 30, latencyMode: 'realtime' };
    const chunks = [];
    const encoder = new VideoEncoder({ output: (c) => chunks.push(c), error: (e) => done(['encoder', String(e)]) });
    encoder.configure(config);
    const canvas = new OffscreenCanvas(320, 180);
    const g = canvas.getContext('2d');
    for (let i = 0; i < 15; i++) {
      g.fillStyle = `hsl(${i * 24}, 60%, 45%)`;
      g.fillRect(0, 0, 320, 180);
      const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await encoder.flush();
    let decoded = 0;
    const decoder = new VideoDecoder({ output: (f) => { decoded++; f.close(); }, error: (e) => done(['decoder', String(e)]) });
    decoder.configure({ codec: 'av01.0.08M.08', optimizeForLatency: true });
    chunks.forEach((c) => decoder.decode(c));
    await decoder.flush();
    clearTimeout(late);
    return [kind, chunks.length, decoded];
  })().then(done, (e) => done(['failed', String(e)]));)JS";

}  // namespace quor::testing::shell
