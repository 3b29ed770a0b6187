// Debian's Chromium driven by playwright-core; never a downloaded browser.
// Playwright gives every launch a fresh, empty profile.

import { chromium } from 'playwright-core';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** `extra` adds switches, such as host-resolver rules that send outside hosts to loopback doubles. */
export function launch(extra = []) {
  return chromium.launch({
    executablePath: process.env.QUOR_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...ARGS, ...extra],
  });
}
