// A loopback HTTPS server with a throw-away self-signed certificate, standing
// in for the outside services the page calls (emoji images, embed pages, the
// GIF service). The browser reaches it through host-resolver rules.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function certificate() {
  const dir = mkdtempSync(join(tmpdir(), 'quor-double-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '1',
      '-subj', '/CN=loopback double', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * Starts the double; `handle(req, res)` answers every request. Resolves to
 * { port, requests, close, resolverRules(hosts) }.
 */
export function startHttpsDouble(handle) {
  const requests = [];
  const server = createServer(certificate(), (req, res) => {
    requests.push({ host: req.headers.host, path: req.url, method: req.method });
    // The services answer pages of any origin, as the real ones do.
    res.setHeader('access-control-allow-origin', '*');
    handle(req, res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        requests,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
        /** Chromium switches that send these hosts to the double. */
        switches: (hosts) => [
          `--host-resolver-rules=${hosts.map((h) => `MAP ${h} 127.0.0.1:${port}`).join(', ')}`,
          '--ignore-certificate-errors',
        ],
      });
    });
  });
}
