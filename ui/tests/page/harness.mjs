// Builds the view harness (tests/page/harness) into a temporary folder and
// serves it on loopback.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { build } from 'vite';
import { serve } from './serve.mjs';

const root = fileURLToPath(new URL('./harness', import.meta.url));
const svelteConfig = fileURLToPath(new URL('../../svelte.config.js', import.meta.url));

/** Resolves to { url, close }. */
export async function serveHarness() {
  const outDir = mkdtempSync(join(tmpdir(), 'quor-harness-'));
  await build({
    root,
    configFile: false,
    logLevel: 'error',
    plugins: [svelte({ configFile: svelteConfig })],
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  const server = await serve(outDir);
  return {
    url: server.url,
    close: async () => {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
