// The built page in a real browser: every window role, the theme before and
// after the bundle loads, the content security policy, and a round trip
// through the bridge.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeBridge } from '../support/fake-bridge.js';
import { useBuiltPage } from './builtPage.mjs';

const built = useBuiltPage();

/**
 * Opens the page in a fresh context with the fake bridge installed and the
 * given local storage; collects content-security-policy violations.
 */
async function open(query, { storage = {}, colorScheme = 'dark', answers = { platform: 'linux-x86_64' } } = {}) {
  const context = await built.browser.newContext({ colorScheme });
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, { answers });
  await page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  }, storage);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${built.server.url}/index.html${query}`);
  await page.waitForSelector('main.window');
  return { context, page, errors };
}

const rootAttr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

describe('window roles', () => {
  const roles = [
    { query: '', role: 'main', window: null, loadsPlatform: true },
    { query: '?window=friends', role: 'friends', window: null, loadsPlatform: true },
    { query: '?window=chat&account=acc1', role: 'chat', window: null, loadsPlatform: true },
    { query: '?window=channel&server=ns1&channel=ch1&join=1', role: 'channel', window: null, loadsPlatform: true },
    { query: '?window=channel&server=ns1', role: 'main', window: null, loadsPlatform: true },
    { query: '?window=lens', role: 'lens', window: 'lens', loadsPlatform: false },
    { query: '?window=overlay', role: 'overlay', window: 'overlay', loadsPlatform: false },
    { query: '?window=nonsense', role: 'main', window: null, loadsPlatform: true },
  ];
  for (const { query, role, window, loadsPlatform } of roles) {
    test(`${query || 'no query'} is the ${role} window`, async () => {
      const { context, page, errors } = await open(query);
      try {
        assert.equal(await page.getAttribute('main.window', 'data-role'), role);
        assert.equal(await rootAttr(page, 'data-window'), window);
        assert.equal(await rootAttr(page, 'data-theme'), 'dark');
        if (loadsPlatform) {
          // The native answer replaces the user-agent guess.
          await page.waitForFunction(() => document.documentElement.dataset.platform === 'linux-x86_64');
          const calls = await page.evaluate(() => window.__QUOR_FAKE__.callsOf('platform'));
          assert.deepEqual(calls, [{ cmd: 'platform', args: {} }]);
        } else {
          // They keep the user agent's guess (the lens still reads its window's state for its edges).
          await page.waitForTimeout(50);
          assert.equal(await page.evaluate(() => window.__QUOR_FAKE__.callsOf('platform').length), 0);
          assert.equal(await rootAttr(page, 'data-platform'), '');
        }
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('theme', () => {
  const cases = [
    { name: 'system dark, nothing stored', colorScheme: 'dark', storage: {}, theme: 'dark', tone: 'neutral', bg: 'rgb(5, 5, 7)' },
    { name: 'system light, nothing stored', colorScheme: 'light', storage: {}, theme: 'light', tone: 'neutral', bg: 'rgb(255, 255, 255)' },
    { name: 'light chosen on a dark system', colorScheme: 'dark', storage: { 'quor.theme': 'light' }, theme: 'light', tone: 'neutral', bg: 'rgb(255, 255, 255)' },
    { name: 'dark warm', colorScheme: 'light', storage: { 'quor.theme': 'dark', 'quor.tone': 'warm' }, theme: 'dark', tone: 'warm', bg: 'rgb(25, 22, 20)' },
    { name: 'unknown choice follows the system', colorScheme: 'dark', storage: { 'quor.theme': 'purple' }, theme: 'dark', tone: 'neutral', bg: 'rgb(5, 5, 7)' },
  ];
  for (const { name, colorScheme, storage, theme, tone, bg } of cases) {
    test(name, async () => {
      const { context, page } = await open('', { colorScheme, storage });
      try {
        assert.equal(await rootAttr(page, 'data-theme'), theme);
        assert.equal(await rootAttr(page, 'data-tone'), tone);
        // The style sheet loaded under the policy and keys on the attributes.
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), bg);
        if (theme === 'dark') {
          // The tone changes only the greys: accent, danger, online and presence stay the theme's.
          const tokens = await page.evaluate(() =>
            ['--accent-text', '--danger', '--online', '--presence'].map((t) =>
              getComputedStyle(document.documentElement).getPropertyValue(t).trim(),
            ),
          );
          assert.deepEqual(tokens, ['#9dc1ea', '#f2555a', '#8fa97c', '#3be16f']);
        }
      } finally {
        await context.close();
      }
    });
  }

  test('the pre-paint script has set the theme before the bundle runs', async () => {
    const context = await built.browser.newContext({ colorScheme: 'light' });
    const page = await context.newPage();
    try {
      await page.route('**/assets/*.js', (route) => route.abort());
      await page.goto(`${built.server.url}/index.html`);
      assert.equal(await rootAttr(page, 'data-theme'), 'light');
      assert.equal(await rootAttr(page, 'data-tone'), 'neutral');
    } finally {
      await context.close();
    }
  });

  test('an accent chosen in one window reaches another at once', async () => {
    const context = await built.browser.newContext({ colorScheme: 'dark' });
    try {
      const pages = [];
      for (let i = 0; i < 2; i++) {
        const page = await context.newPage();
        await page.addInitScript(installFakeBridge, { answers: { platform: 'linux' } });
        await page.goto(`${built.server.url}/index.html?window=friends`);
        await page.waitForSelector('main.window');
        pages.push(page);
      }
      await pages[0].evaluate(() => localStorage.setItem('quor.accent', 'teal'));
      await pages[1].waitForFunction(
        () => document.documentElement.style.getPropertyValue('--accent') === '#149a9a',
      );
      assert.match(
        await pages[1].evaluate(() => document.documentElement.style.getPropertyValue('--accent-text')),
        /color-mix\(in srgb, #149a9a 62%, white\)/,
      );
    } finally {
      await context.close();
    }
  });
});

test('the main window shows the wallpaper the native side names', async () => {
  const { context, page } = await open('', { answers: { platform: 'linux', get_wallpaper: '/data/wall "paper".png' } });
  try {
    await page.waitForFunction(() => document.documentElement.dataset.wallpaper === 'on');
    const value = await page.evaluate(() => document.documentElement.style.getPropertyValue('--wallpaper'));
    assert.equal(value, `url("${built.server.url}/__file/${encodeURIComponent('/data/wall "paper".png')}")`);
    assert.equal(await page.locator('.wallpaper').count(), 1);
    // Over a wallpaper the page's own background turns transparent.
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgba(0, 0, 0, 0)');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  } finally {
    await context.close();
  }
});

test('an injected inline script is refused by the content security policy', async () => {
  const { context, page } = await open('');
  try {
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__ran = true';
      document.head.appendChild(script);
    });
    assert.equal(await page.evaluate(() => window.__ran === true), false);
    assert.ok((await page.evaluate(() => window.__violations)).some((d) => d.startsWith('script-src')));
  } finally {
    await context.close();
  }
});
