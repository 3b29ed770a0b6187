// A loopback stand-in for the model hub: serves made-up model files under
// "/REPO/resolve/main/FILE" with their length, and counts what was asked for.

import { createServer } from 'node:http';

/** Made-up bytes of a given length, different per file. */
function fileBytes(path, length) {
  const bytes = Buffer.alloc(length);
  let seed = [...path].reduce((n, c) => (n * 31 + c.charCodeAt(0)) >>> 0, 7);
  for (let i = 0; i < length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

/** Starts the double; `sizeOf(path)` gives each file's length. Resolves to { url, requests, close }. */
export function startHubDouble({ sizeOf = () => 64 * 1024 } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    requests.push(path);
    if (!/^\/[^/]+\/[^/]+\/resolve\/main\/.+/.test(path)) {
      res.writeHead(404, { 'access-control-allow-origin': '*' }).end();
      return;
    }
    const body = fileBytes(path, sizeOf(path));
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': String(body.length),
      'access-control-allow-origin': '*',
      'access-control-expose-headers': 'content-length',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
      resolve({ url: `http://127.0.0.1:${port}/`, requests, close: () => new Promise((done) => server.close(done)) });
    });
  });
}
