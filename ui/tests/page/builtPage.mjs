// The built page served from a loopback port and one Chromium for a test
// file: registers the suite's before and after hooks and hands back both.

import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';

export const dist = fileURLToPath(new URL('../../dist', import.meta.url));

/** @returns {{ browser: import('playwright-core').Browser, server: { url: string, close: () => Promise<void> } }} */
export function useBuiltPage() {
  const shared = /** @type {any} */ ({});
  before(async () => {
    assert.ok(existsSync(`${dist}/index.html`), 'run `npm run build` first');
    shared.server = await serve(dist);
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
