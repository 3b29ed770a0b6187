// The page's script heap after a full collection, in Chromium over the fake
// bridge: the main window with no server, and with SERVERS servers (default
// 50, one text channel each: bench/manyServers) showing the first one's
// channel of 200 messages, at two window heights so that the cost of a
// drawn message row shows as the difference. QUOR_DIST names another built page to measure
// (a build from before a change). `npm run build && npm run bench:heap`.

import { fileURLToPath } from 'node:url';
import { launch } from '../tests/page/browser.mjs';
import { serve } from '../tests/page/serve.mjs';
import { installFakeBridge } from '../tests/support/fake-bridge.js';
import { manyServers } from './manyServers.mjs';

const dist = process.env.QUOR_DIST ?? fileURLToPath(new URL('../dist', import.meta.url));
const SERVERS = Number(process.env.SERVERS ?? 50);
const MESSAGES = 200;
const MIB = 1024 * 1024;

/** The used heap, in MiB, and the message rows drawn, of the main window with `servers` servers. */
async function measure(browser, url, servers, height) {
  const [answers, setup] = manyServers(servers, MESSAGES);
  const context = await browser.newContext({ viewport: { width: 1200, height } });
  try {
    const page = await context.newPage();
    await page.addInitScript(installFakeBridge, { answers });
    await page.addInitScript(setup);
    await page.goto(`${url}/index.html`);
    if (servers > 0) {
      await page.getByRole('button', { name: 'general' }).first().click();
      await page.waitForFunction((n) => document.querySelectorAll('.message-row').length >= n, 10);
    } else {
      await page.waitForSelector('text=Create a server');
    }
    // Let what the start left for later run before collecting.
    await page.waitForTimeout(5000);
    const cdp = await context.newCDPSession(page);
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const rows = await page.evaluate(() => document.querySelectorAll('.message-row').length);
    return { mib: usedSize / MIB, rows };
  } finally {
    await context.close();
  }
}

const server = await serve(dist);
const browser = await launch();
try {
  const none = await measure(browser, server.url, 0, 800);
  const shown = await measure(browser, server.url, SERVERS, 800);
  const tall = await measure(browser, server.url, SERVERS, 2400);
  const perRow = ((tall.mib - shown.mib) * 1024) / (tall.rows - shown.rows);
  console.log(`page heap after a full collection (${dist})`);
  console.log(`  0 servers:                          ${none.mib.toFixed(2)} MiB`);
  console.log(`  ${SERVERS} servers, ${shown.rows} rows drawn:          ${shown.mib.toFixed(2)} MiB`);
  console.log(`  ${SERVERS} servers, ${tall.rows} rows drawn:          ${tall.mib.toFixed(2)} MiB`);
  console.log(`  a drawn row:                        ${perRow.toFixed(1)} KiB`);
} finally {
  await browser.close();
  server.close();
}
