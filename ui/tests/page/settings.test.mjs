// The settings dialog, the update checks, the connections dialog and the
// sounds in the built page, in Chromium, with the fake bridge standing in for
// the native side and routes standing in for the release sources.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeBridge } from '../support/fake-bridge.js';
import { useBuiltPage } from './builtPage.mjs';

const STABLE = ['https://download.quor.chat/stable.json', 'https://raw.githubusercontent.com/quor-chat/releases/main/stable.json'];
const BETA = ['https://download.quor.chat/beta.json'];
const RELEASES = 'https://api.github.com/repos/quor-chat/quor/releases?per_page=20';

const built = useBuiltPage();

const settingsRecord = (over = {}) => ({
  layout: 'corvane',
  systemNotifications: true,
  klipyApiKey: '',
  relayUrl: '',
  ...over,
});

/** Answers the native side gives in every test; functions run in the page. */
function baseAnswers(over = {}) {
  return {
    platform: 'linux-x86_64',
    get_wallpaper: null,
    get_settings: settingsRecord(),
    // The start reaches the main layout, where the update bar lives.
    get_identity: { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', usernameChosen: true },
    list_servers: [{ namespaceId: 'ns1', name: 'Home', ownerNodeId: 'node-me' }],
    list_channels: [],
    list_members: [],
    list_connected_peers: [],
    list_live_channels: [],
    list_friends: [],
    connection_graph: { nodeId: 'self-node', relays: [], peers: [], dialable: true },
    get_update_prefs: { channel: 'stable', checkForUpdates: true, manifestUrls: STABLE, currentVersion: '1.0.0' },
    ...over,
  };
}

/**
 * Opens the main window with the fake bridge and its answers; `script` runs
 * in the page before anything else (answers that are functions, spies).
 */
async function open({ answers = {}, script = null, viewport = { width: 1100, height: 800 }, online = true, routes = {} } = {}) {
  const context = await built.browser.newContext({ colorScheme: 'dark', viewport });
  const page = await context.newPage();
  // Answers cross into the page as JSON; the ones that are functions (which
  // must not close over anything) are put in as source.
  const plain = Object.fromEntries(Object.entries(baseAnswers(answers)).filter(([, a]) => typeof a !== 'function'));
  await page.addInitScript(installFakeBridge, { answers: plain });
  for (const [cmd, fn] of Object.entries(answers).filter(([, a]) => typeof a === 'function')) {
    await page.addInitScript(`window.__QUOR_FAKE__.answers[${JSON.stringify(cmd)}] = ${fn.toString()};`);
  }
  if (!online) await page.addInitScript(() => Object.defineProperty(navigator, 'onLine', { get: () => false }));
  if (script) await page.addInitScript(script);
  const fetched = [];
  // Nothing leaves the machine: outside addresses a test does not answer get 404.
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({ status: 404, body: '' }));
  for (const [url, answer] of Object.entries(routes)) {
    await page.route(url, (route) => {
      fetched.push(url);
      const { status = 200, body = '' } = typeof answer === 'function' ? answer() : answer;
      return route.fulfill({ status, body, headers: { 'access-control-allow-origin': '*' } });
    });
  }
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${built.server.url}/index.html`);
  await page.waitForSelector('main.window');
  return { context, page, errors, fetched };
}

const calls = (page, cmd) => page.evaluate((c) => window.__QUOR_FAKE__.callsOf(c).map((x) => x.args), cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__QUOR_FAKE__.answers[c] = v), [cmd, value]);

async function openSettings(page, section) {
  await page.getByRole('button', { name: 'Status, profile and settings' }).click();
  await page.getByRole('menuitem', { name: /^Settings/ }).click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  if (section) await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click();
}

const release = (n, extra = {}) => ({
  tag_name: `quor-v1.${n}.0`,
  name: '',
  body: `Notes of 1.${n}.0`,
  published_at: `2026-0${Math.min(n, 9)}-01T00:00:00Z`,
  prerelease: false,
  draft: false,
  html_url: `https://example.test/1.${n}.0`,
  ...extra,
});

describe('update checks', () => {
  const evaluate = (args) => ({ updateAvailable: args.manifest !== '1.0.0', latestVersion: args.manifest, downloadUrl: 'https://download.quor.chat/q.AppImage', installMethod: 'installer' });

  test('the first manifest answering 404 falls to the second', async () => {
    const { context, page, errors } = await open({
      answers: { evaluate_update: evaluate },
      routes: {
        [STABLE[0]]: { status: 404 },
        [STABLE[1]]: { body: '2.0.0' },
        [`${STABLE[1]}.minisig`]: { body: 'signature of 2.0.0' },
        [RELEASES]: { body: '[]' },
      },
    });
    try {
      await page.locator('.update-bar').getByText('Quor 2.0.0 is available —').waitFor();
      assert.deepEqual(await calls(page, 'evaluate_update'), [{ manifest: '2.0.0', signature: 'signature of 2.0.0' }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the package’s signature is shown with its download', async () => {
    const { context, page } = await open({
      answers: { evaluate_update: (args) => ({ updateAvailable: true, latestVersion: args.manifest, downloadUrl: 'https://download.quor.chat/q.deb', installMethod: 'manual', downloadSignature: 'RWQ package signature' }) },
      routes: { [STABLE[0]]: { body: '2.0.0' }, [RELEASES]: { body: '[]' } },
    });
    try {
      await openSettings(page, 'Updates');
      await page.getByRole('button', { name: 'Download the installer' }).waitFor();
      await page.getByText('RWQ package signature').waitFor();
    } finally {
      await context.close();
    }
  });

  test('both failing shows the last failure in the dialog', async () => {
    const { context, page } = await open({
      answers: { evaluate_update: evaluate },
      routes: { [STABLE[0]]: { status: 404 }, [STABLE[1]]: { status: 503 }, [RELEASES]: { body: '[]' } },
    });
    try {
      await openSettings(page, 'Updates');
      await page.getByText('Could not check: the release manifest answered 503').waitFor();
      assert.equal(await page.locator('.update-bar').count(), 0);
    } finally {
      await context.close();
    }
  });

  test('offline, no check runs', async () => {
    const { context, page, fetched } = await open({
      online: false,
      answers: { evaluate_update: evaluate },
      routes: { [STABLE[0]]: { body: '2.0.0' } },
    });
    try {
      // The start is over (it reads the update preferences itself); the check would run now.
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('get_update_prefs').length > 0);
      assert.deepEqual(fetched, []);
      assert.deepEqual(await calls(page, 'evaluate_update'), []);
    } finally {
      await context.close();
    }
  });

  test('beta re-shows a dismissed bar', async () => {
    const { context, page } = await open({
      answers: {
        evaluate_update: evaluate,
        set_update_prefs: (args) => ({ ...args, manifestUrls: args.channel === 'beta' ? ['https://download.quor.chat/beta.json'] : ['https://download.quor.chat/stable.json'], currentVersion: '1.0.0' }),
      },
      routes: { [STABLE[0]]: { body: '1.1.0' }, [BETA[0]]: { body: '1.2.0-beta.1' }, [RELEASES]: { body: '[]' } },
    });
    try {
      await page.locator('.update-bar').waitFor();
      await page.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await page.locator('.update-bar').count(), 0);
      await openSettings(page, 'Updates');
      await page.getByRole('switch', { name: 'Beta releases' }).click();
      await page.getByText('Quor 1.2.0-beta.1 is out').waitFor();
      assert.deepEqual((await calls(page, 'set_update_prefs')).at(-1), { channel: 'beta', checkForUpdates: true });
      await page.getByRole('button', { name: 'Close settings' }).click();
      await page.locator('.update-bar').getByText('Quor 1.2.0-beta.1 is available —').waitFor();
    } finally {
      await context.close();
    }
  });

  test('installing: an installer that finds nothing newer says so', async () => {
    const { context, page } = await open({
      answers: { evaluate_update: evaluate, install_update: false },
      routes: { [STABLE[0]]: { body: '2.0.0' }, [RELEASES]: { body: '[]' } },
    });
    try {
      await openSettings(page, 'Updates');
      await page.getByRole('button', { name: 'Update and restart' }).click();
      await page.getByText('The channel has nothing newer than what is already installed.').waitFor();
      assert.deepEqual(await calls(page, 'install_update'), [{ url: 'https://download.quor.chat/q.AppImage', version: '2.0.0' }]);
      assert.equal(await page.getByRole('button', { name: 'Update and restart' }).isDisabled(), false);
    } finally {
      await context.close();
    }
  });

  test('seven releases show five, the running one marked, and the releases-page sentence', async () => {
    const list = [7, 6, 5, 4, 3, 2, 1].map((n) => release(n));
    const { context, page } = await open({
      answers: {
        evaluate_update: evaluate,
        get_update_prefs: { channel: 'stable', checkForUpdates: true, manifestUrls: STABLE, currentVersion: '1.5.0' },
      },
      routes: { [STABLE[0]]: { body: '1.7.0' }, [RELEASES]: { body: JSON.stringify(list) } },
    });
    try {
      await openSettings(page, 'Updates');
      await page.getByText('The five most recent. Everything before them is on the releases page.').waitFor();
      const rows = page.locator('.release-row');
      assert.equal(await rows.count(), 5);
      assert.match(await rows.nth(2).innerText(), /1\.5\.0\s+running/);
      await rows.nth(0).click();
      await page.getByText('Notes of 1.7.0').waitFor();
      await rows.nth(1).click();
      assert.equal(await page.getByText('Notes of 1.7.0').count(), 0);
    } finally {
      await context.close();
    }
  });
});

describe('the settings dialog', () => {
  // Where the engine's encoder cannot run, the native side takes VideoEncoder
  // out of the page before any of its scripts runs.
  for (const canEncodeVideo of [false, true]) {
    test(`video quality where the page ${canEncodeVideo ? 'has' : 'has no'} VideoEncoder`, async () => {
      const { context, page, errors } = await open({ script: canEncodeVideo ? null : () => delete window.VideoEncoder });
      try {
        await openSettings(page, 'Video quality');
        await page.getByRole('heading', { name: 'This machine' }).waitFor();
        const cannot = page.getByText('This system cannot encode video, so there is nothing to check.');
        const notChecked = page.getByText('Not checked yet.', { exact: false });
        await (canEncodeVideo ? notChecked : cannot).waitFor();
        assert.equal(await (canEncodeVideo ? cannot : notChecked).count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test('audio devices: the lists, a choice, the microphone meter and a tone that fails', async () => {
    const { context, page, errors } = await open({
      answers: {
        list_audio_devices: { inputs: ['Headset'], outputs: ['Headset', 'Speakers'], defaultInput: 'Headset', defaultOutput: null },
        set_audio_devices: (args) => ({ audioInputDevice: args.input, audioOutputDevice: args.output }),
        start_mic_test: null,
        stop_mic_test: null,
        play_test_tone: { error: 'no speakers are available' },
      },
    });
    try {
      await openSettings(page, 'Audio devices');
      const speakers = page.getByRole('combobox', { name: 'Output' });
      await speakers.locator('option', { hasText: 'Speakers' }).waitFor({ state: 'attached' });
      await speakers.selectOption('Speakers');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('set_audio_devices').length === 1);
      assert.deepEqual(await calls(page, 'set_audio_devices'), [{ input: null, output: 'Speakers' }]);

      await page.getByRole('button', { name: 'Test microphone' }).click();
      await page.getByRole('button', { name: 'Stop test' }).waitFor();
      await page.evaluate(() => window.__QUOR_FAKE__.emit('audio-level', { level: 0.3, peak: 0.5, threshold: 0.02, open: true }));
      await page.getByText('Transmitting — this is what others would hear.').waitFor();
      // -10.5 dB on a scale from -60 to 0.
      assert.equal(await page.getByRole('meter', { name: 'Microphone level' }).getAttribute('aria-valuenow'), '83');
      await page.evaluate(() => window.__QUOR_FAKE__.emit('audio-level', { level: 0.3, peak: 1, threshold: 0.02, open: true }));
      await page.getByText('Clipping — turn the input volume down.').waitFor();

      await page.getByRole('button', { name: 'Play test tone' }).click();
      await page.getByRole('alert').getByText('no speakers are available').waitFor();
      // Leaving the dialog ends the test.
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('stop_mic_test').length === 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('push to talk: capturing a key, Escape, a bare letter, Ctrl+K, Ctrl+Backspace and leaving the button', async () => {
    const { context, page, errors } = await open({
      answers: {
        get_settings: settingsRecord({ pushToTalk: false, pushToTalkHotkey: '' }),
        capture_mouse_button: null,
        set_push_to_talk: (args) => ({ settings: { pushToTalk: args.enabled, pushToTalkHotkey: args.hotkey }, hotkeyError: null }),
      },
    });
    try {
      await openSettings(page, 'Push to talk');
      const hotkey = page.locator('button.hotkey');
      await hotkey.getByText('No key yet').waitFor();
      // Switching on with no key captures instead of saving; Escape ends it and sends nothing.
      await page.getByRole('switch', { name: /Hold a key to talk/ }).click();
      await page.locator('button.hotkey.capturing').waitFor();
      await hotkey.focus();
      await page.keyboard.press('Escape');
      await hotkey.getByText('No key yet').waitFor();
      assert.deepEqual(await calls(page, 'set_push_to_talk'), []);
      // Capturing told the native side to watch mouse buttons (Linux), and stopping told it to stop.
      assert.deepEqual(await calls(page, 'capture_mouse_button'), [{ waiting: true }, { waiting: false }]);

      await hotkey.click();
      await page.keyboard.press('k');
      await page.locator('button.hotkey.capturing').waitFor();
      await page.keyboard.press('Control+Backspace');
      await page.locator('button.hotkey.capturing').waitFor();
      await page.keyboard.press('Control+k');
      await hotkey.getByText('Ctrl+K').waitFor();
      assert.deepEqual(await calls(page, 'set_push_to_talk'), [{ enabled: true, hotkey: 'CommandOrControl+K' }]);

      await hotkey.click();
      await page.locator('button.hotkey.capturing').waitFor();
      await page.getByRole('heading', { name: 'Push to talk' }).click();
      await page.locator('button.hotkey:not(.capturing)').waitFor();
      assert.deepEqual((await calls(page, 'capture_mouse_button')).at(-1), { waiting: false });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('overlay: a change made elsewhere shows; a corner is saved with the other three', async () => {
    const { context, page, errors } = await open({
      answers: {
        get_settings: settingsRecord({ overlayEnabled: false, overlayMode: 'speaking', overlayCorner: 'topLeft', overlayHotkey: 'CommandOrControl+Shift+O' }),
        set_overlay: (args) => ({
          settings: { overlayEnabled: args.enabled, overlayMode: args.mode, overlayCorner: args.corner, overlayHotkey: args.hotkey },
          hotkeyError: 'another program holds that shortcut',
        }),
      },
    });
    try {
      await openSettings(page, 'Overlay');
      const toggle = page.getByRole('switch', { name: /Show who is talking/ });
      await page.locator('button.corner.on', { hasText: 'Top left' }).waitFor();
      await page.evaluate(() => window.__QUOR_FAKE__.emit('settings-changed', { overlayEnabled: true, overlayMode: 'always', overlayCorner: 'topLeft', overlayHotkey: 'CommandOrControl+Shift+O' }));
      await page.waitForFunction(() => document.querySelector('[role=switch][aria-checked=true]'));
      await page.locator('button.mode.on', { hasText: 'The whole call' }).waitFor();
      await page.locator('button.corner', { hasText: 'Bottom right' }).click();
      await page.getByText('another program holds that shortcut').waitFor();
      assert.deepEqual(await calls(page, 'set_overlay'), [{ enabled: true, mode: 'always', corner: 'bottomRight', hotkey: 'CommandOrControl+Shift+O' }]);
      assert.equal(await toggle.getAttribute('aria-checked'), 'true');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('searching: "dark" and "dar" select Appearance; nothing matches disables every entry', async () => {
    const { context, page } = await open();
    try {
      await openSettings(page, 'Storage');
      const search = page.getByRole('searchbox', { name: 'Search settings' });
      for (const text of ['dark', 'dar']) {
        await search.fill(text);
        await page.locator('.nav-item.active', { hasText: 'Appearance' }).waitFor();
        await page.getByRole('heading', { name: 'Appearance', level: 2 }).waitFor();
      }
      await search.fill('zzqx');
      await page.locator('.content').getByText('Nothing here matches “zzqx”.').waitFor();
      const disabled = await page.locator('.nav-item').evaluateAll((items) => items.map((b) => b.disabled));
      assert.ok(disabled.length > 5 && disabled.every(Boolean));
    } finally {
      await context.close();
    }
  });

  test('seven quick title clicks unlock Diagnostics; a pause restarts the count', async () => {
    const { context, page } = await open({ answers: { log_status: { path: '/logs/quor.log', sizeBytes: 1536, detailed: false } } });
    try {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await openSettings(page);
      const title = page.getByRole('heading', { name: 'Settings', level: 1 });
      for (let i = 0; i < 6; i++) {
        await title.click();
        await page.clock.runFor(1000);
      }
      await page.clock.runFor(600); // 1.6 s since the sixth click
      await title.click();
      assert.equal(await page.locator('.nav-item', { hasText: 'Diagnostics' }).count(), 0);
      for (let i = 0; i < 6; i++) {
        await page.clock.runFor(1400);
        await title.click();
      }
      await page.getByRole('heading', { name: 'Diagnostics', level: 2 }).waitFor();
      await page.getByText('2 kB').waitFor();
      assert.equal(await page.locator('.nav-item.active').innerText(), 'Diagnostics');
    } finally {
      await context.close();
    }
  });

  test('narrow: Escape goes back to the list, then closes', async () => {
    const { context, page } = await open({ viewport: { width: 560, height: 800 } });
    try {
      await openSettings(page);
      const dialog = page.locator('.modal.settings');
      assert.match(await dialog.getAttribute('class'), /narrow.*at-list|at-list.*narrow/);
      await page.getByRole('button', { name: 'Sounds', exact: true }).click();
      await page.getByRole('button', { name: 'Back to settings' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('navigation', { name: 'Settings sections' }).waitFor();
      assert.match(await dialog.getAttribute('class'), /at-list/);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('with sounds off every sound control is disabled', async () => {
    const { context, page } = await open();
    try {
      await page.evaluate(() => localStorage.setItem('quor.sound-settings', JSON.stringify({ enabled: false })));
      await page.reload();
      await openSettings(page, 'Sounds');
      assert.equal(await page.getByRole('slider').isDisabled(), true);
      assert.equal(await page.getByRole('button', { name: 'Tron system voice' }).isDisabled(), true);
      const plays = page.getByRole('button', { name: /^Play / });
      assert.equal(await plays.count(), 7);
      for (const disabled of await plays.evaluateAll((b) => b.map((x) => x.disabled))) assert.equal(disabled, true);
    } finally {
      await context.close();
    }
  });
});

describe('storage and content', () => {
  test('clearing old copies says what went, file or files, or that nothing was older, and reads the usage again', async () => {
    const usage = {
      totalBytes: 20_000_000,
      areas: [
        { key: 'history', bytes: 1000, clearable: false },
        { key: 'copies', bytes: 15_728_640, clearable: true },
      ],
      path: '/home/me/.local/share/quor',
    };
    const cleared = [
      [{ filesRemoved: 0, bytesFreed: 0 }, 'Nothing on this disk is older than that.'],
      [{ filesRemoved: 1, bytesFreed: 1536 }, 'Freed 1.5 KB from 1 file.'],
      [{ filesRemoved: 2, bytesFreed: 15_728_640 }, 'Freed 15 MB from 2 files.'],
    ];
    const { context, page } = await open({ answers: { storage_usage: usage } });
    try {
      await openSettings(page, 'Storage');
      await page.getByText('15 MB of what is above could go this way', { exact: false }).waitFor();
      // The date field starts 30 days back; the command gets that day's local midnight.
      const midnight = await page.locator('input[type=date]').evaluate((input) => {
        const [y, m, d] = input.value.split('-').map(Number);
        const shown = new Date(y, m - 1, d);
        const expected = new Date(Date.now() - 30 * 86_400_000);
        return shown.toDateString() === expected.toDateString() ? shown.getTime() : `the field shows ${input.value}`;
      });
      for (const [answer, text] of cleared) {
        await setAnswer(page, 'clear_storage_before', answer);
        await page.getByRole('button', { name: 'Clear', exact: true }).click();
        await page.getByText(text, { exact: true }).waitFor();
      }
      assert.deepEqual(await calls(page, 'clear_storage_before'), cleared.map(() => ({ beforeMs: midnight })));
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('storage_usage').length === 4);
    } finally {
      await context.close();
    }
  });

  test('the GIF key is saved only when it changed beyond surrounding spaces; a refusal keeps what was typed', async () => {
    const { context, page } = await open({ answers: { get_settings: settingsRecord({ klipyApiKey: 'key-1' }) } });
    try {
      await openSettings(page, 'Content');
      const field = page.getByLabel('KLIPY API key');
      await page.getByText('Searching with your own key.').waitFor();
      assert.equal(await field.inputValue(), 'key-1');
      await field.fill('  key-1 ');
      await field.blur();
      await field.press('Enter');
      await setAnswer(page, 'set_klipy_api_key', { error: 'that key was refused' });
      await field.fill('key-2');
      await field.press('Enter');
      await page.locator('.content .error', { hasText: 'that key was refused' }).waitFor();
      assert.equal(await field.inputValue(), 'key-2');
      await setAnswer(page, 'set_klipy_api_key', settingsRecord({ klipyApiKey: 'key-2' }));
      // Leaving the field saves too (the refused save may have taken the focus away).
      await field.focus();
      await field.blur();
      await page.getByText('Searching with your own key.').waitFor();
      assert.deepEqual(await calls(page, 'set_klipy_api_key'), [{ key: 'key-2' }, { key: 'key-2' }]);
    } finally {
      await context.close();
    }
  });
});

describe('relay and sync host', () => {
  /** A health report of a device that reached a relay; `over` changes it. */
  const healthReport = (over = {}) => ({
    nodeId: 'self-node',
    boundSockets: ['0.0.0.0:11204'],
    relayConnected: true,
    relays: [{ url: 'https://relay.example', connected: true, lastError: null }],
    relayUrl: '',
    online: true,
    directAddrs: [],
    relayUrls: ['https://relay.example'],
    syncHost: { enabled: false, port: 11204, portBound: false, autostartEnabled: null },
    ...over,
  });

  test('choosing no relay with a saved URL saves "" at once and says this network only; Save waits for a change', async () => {
    const { context, page } = await open({
      answers: {
        get_settings: settingsRecord({ relayUrl: 'https://relay.mine.example' }),
        set_relay_url: (args) => ({ layout: 'corvane', systemNotifications: true, relayUrl: args.url }),
      },
    });
    try {
      await openSettings(page, 'Relay server');
      const own = page.getByRole('radio', { name: /A relay of my own/ });
      await page.waitForFunction(() => document.querySelector('input[value="own"]')?.checked === true);
      assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);
      await page.getByRole('radio', { name: /No relay — this network only/ }).check();
      await page.getByText('No relay: this device reaches people on its own network only.').waitFor();
      assert.deepEqual(await calls(page, 'set_relay_url'), [{ url: '' }]);
      await own.check();
      await page.getByRole('textbox', { name: 'Relay URL' }).fill('  https://relay.other.example ');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByText('Using https://relay.other.example. It can take a moment to show as connected.').waitFor();
      assert.deepEqual((await calls(page, 'set_relay_url')).at(-1), { url: 'https://relay.other.example' });
    } finally {
      await context.close();
    }
  });

  // No relay or discovery service comes with Quor: without a relay of its
  // own a device reaches its own network only, and the texts say so.
  test('with no relay set, the setting says this network only and what reaches others, and claims no public service', async () => {
    const { context, page } = await open();
    try {
      await openSettings(page, 'Relay server');
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await page.waitForFunction(() => document.querySelector('input[value="none"]')?.checked === true);
      await dialog.getByText('This device reaches people on its own network only. People on other networks reach you through a relay', { exact: false }).waitFor();
      await dialog.getByText('A relay that you or a friend runs (quor-relay) on a machine with a public address.', { exact: false }).waitFor();
      assert.equal(await dialog.getByText(/public relay|public DNS|public ones|ships with/i).count(), 0);
    } finally {
      await context.close();
    }
  });

  test('the health page names the relay in use, a VPS host\'s, or says this network only', async () => {
    const report = healthReport({ relayConnected: false, relays: [], online: false, directAddrs: ['192.168.1.5:11204'], relayUrls: [] });
    const vps = { url: 'https://vps.example', connected: true, lastError: null };
    const cases = [
      [report, 'No relay is set, so this device reaches people on its own network only. A relay of your own reaches people on other networks, and so does a server on a VPS host. Change it in Settings → Relay server.'],
      [{ ...report, relayConnected: true, relays: [vps] }, "No relay of your own; a server's VPS host relays for this device (https://vps.example). Change it in Settings → Relay server."],
      [{ ...report, relayConnected: true, relays: [{ ...vps, url: 'https://relay.mine.example' }], relayUrl: 'https://relay.mine.example' }, 'Using https://relay.mine.example. Change it in Settings → Relay server.'],
    ];
    for (const [answer, line] of cases) {
      const { context, page } = await open({ answers: { health_check: answer } });
      try {
        await page.locator('.connection-pulse').click();
        await page.getByRole('tab', { name: 'This device', selected: true }).waitFor();
        await page.getByText(line, { exact: true }).waitFor();
        assert.equal(await page.getByText(/public relay|ships with/i).count(), 0);
      } finally {
        await context.close();
      }
    }
  });

  test('an invite made with no relay says it reaches this network only; with a relay not reached yet, that it will', async () => {
    const made = { ticket: 'quor-join:made', invite: { expiresAt: null, maxUses: 1 }, online: false };
    const relay = { url: 'https://relay.mine.example', connected: false, lastError: null };
    const cases = [
      [[], 'This device has no relay, so this invite reaches people on your own network only. For people on other networks, set a relay of your own in Settings → Relay server, or bind this server to a VPS host in Server settings → Hosting.'],
      [[relay], 'This device has not reached its relay yet, so people on other networks cannot use this invite until it has. People on your own network can use it now.'],
    ];
    for (const [relays, line] of cases) {
      const { context, page } = await open({
        answers: { list_invites: [], create_invite: made, connection_graph: { nodeId: 'self-node', relays, peers: [], dialable: true } },
      });
      try {
        await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
        await page.getByRole('menuitem', { name: 'Invite people…' }).click();
        const dialog = page.getByRole('dialog');
        await dialog.getByRole('button', { name: 'Make invite' }).click();
        await dialog.getByText(line, { exact: true }).waitFor();
      } finally {
        await context.close();
      }
    }
  });

  test('a sync-host save says to restart and runs the checks again', async () => {
    const report = healthReport();
    const { context, page } = await open({
      answers: {
        health_check: report,
        set_sync_host: (args) => ({ layout: 'corvane', systemNotifications: true, syncHostPort: args.port }),
      },
    });
    try {
      // Nothing is online: the dot opens on "This device".
      await page.locator('.connection-pulse').click();
      await page.getByRole('tab', { name: 'This device', selected: true }).waitFor();
      await page.getByText('Working, with some limitations').waitFor();
      await page.getByRole('spinbutton').fill('11300');
      await setAnswer(page, 'health_check', { ...report, syncHost: { enabled: true, port: 11300, portBound: false, autostartEnabled: true } });
      await page.getByRole('switch', { name: 'Sync host mode' }).click();
      await page.getByText('Saved. Restart Quor for the port change to take effect.').waitFor();
      assert.deepEqual(await calls(page, 'set_sync_host'), [{ enabled: true, port: 11300 }]);
      await page.getByText('Port 11300 bound').waitFor();
      assert.equal((await calls(page, 'health_check')).length, 2);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: 'Connections' }).waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('the graph of two live peers, one relayed, and the dot opening on "People"', async () => {
    const { context, page } = await open({
      answers: {
        connection_graph: {
          nodeId: 'self-node',
          relays: [{ url: 'https://relay.example', connected: true, lastError: null }],
          peers: [
            { nodeId: 'aaaaaaaa1111', kind: 'direct', directAddrs: ['10.0.0.2:1'], relayUrls: [], namespaceIds: [], inVoice: false },
            { nodeId: 'bbbbbbbb2222', kind: 'mixed', directAddrs: ['10.0.0.3:1'], relayUrls: ['https://relay.example'], namespaceIds: [], inVoice: true },
            { nodeId: 'cccccccc3333', kind: 'idle', directAddrs: [], relayUrls: [], namespaceIds: [], inVoice: false },
          ],
          dialable: true,
        },
      },
    });
    try {
      const pulse = page.locator('.connection-pulse');
      await page.waitForFunction(() => document.querySelector('.connection-pulse')?.getAttribute('aria-label') === 'Connected — 2 peers, 1 through a relay');
      await pulse.click();
      await page.getByRole('tab', { name: 'People', selected: true }).waitFor();
      const svg = page.locator('svg.graph');
      assert.equal(await svg.getAttribute('height'), '160');
      assert.equal(await page.locator('.relay-box').count(), 1);
      await page.getByText('1 peer is known but not connected right now.').waitFor();
      await page.locator('.peer-row', { hasText: 'bbbbbbbb' }).click();
      await page.locator('div.detail').getByText('Relay: https://relay.example', { exact: true }).waitFor();
      await page.getByRole('searchbox', { name: 'Filter peers' }).fill('zzz');
      await page.getByText('Nothing matches that filter.').waitFor();
    } finally {
      await context.close();
    }
  });

  test('a graph the native side pushes shows at once, with no read, and so does its failure', async () => {
    const { context, page } = await open();
    try {
      const label = (text) =>
        page.waitForFunction((want) => document.querySelector('.connection-pulse')?.getAttribute('aria-label') === want, text);
      await label('Connecting');
      const reads = (await calls(page, 'connection_graph')).length;
      const peer = { nodeId: 'aaaaaaaa1111', kind: 'direct', directAddrs: ['10.0.0.2:1'], relayUrls: [], namespaceIds: [], inVoice: false };
      await page.evaluate(
        (graph) => window.__QUOR_FAKE__.fire('connection-graph-changed', { graph }),
        { nodeId: 'self-node', relays: [], peers: [peer], dialable: true },
      );
      await label('Connected — 1 peer, all direct');
      assert.equal((await calls(page, 'connection_graph')).length, reads);
      // After a failure the page reads for itself again, and finds it too.
      await setAnswer(page, 'connection_graph', { error: 'reading servers.json' });
      await page.evaluate(() => window.__QUOR_FAKE__.fire('connection-graph-changed', { error: 'reading servers.json' }));
      await label('Connection status unavailable');
      await page.locator('.connection-pulse').click();
      await page.getByRole('tab', { name: 'People' }).click();
      await page.getByText('reading servers.json').waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('sounds', () => {
  // Counts the oscillators the page starts.
  const spy = () => {
    window.__oscillators = 0;
    const original = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function () {
      window.__oscillators += 1;
      return original.call(this);
    };
  };
  const message = (id) => ({
    namespaceId: 'ns1',
    channelId: 'ch1',
    message: { id, channelId: 'ch1', authorNodeId: 'someone-else', timestampMs: 1, kind: 'text', text: 'hi' },
  });

  for (const [gap, chimes] of [
    [100, 1],
    [300, 2],
  ]) {
    test(`two messages ${gap} ms apart play ${chimes === 1 ? 'one chime' : 'two chimes'}`, async () => {
      const { context, page } = await open({ script: spy });
      try {
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 1000);
        await page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('message-received') > 0);
        await page.evaluate((p) => window.__QUOR_FAKE__.fire('message-received', p), message('m1'));
        await page.clock.runFor(gap);
        await page.evaluate((p) => window.__QUOR_FAKE__.fire('message-received', p), message('m2'));
        // The "message" pattern is two tones.
        assert.equal(await page.evaluate(() => window.__oscillators), 2 * chimes);
      } finally {
        await context.close();
      }
    });
  }
});

describe('account backup', () => {
  const backupAnswers = {
    'plugin:dialog|open': '/home/ada/quor-ada-2026-01-02.quorbak',
    read_account_backup: { username: 'ada', accountId: 'acc0123456789abcdefXYZ', createdAt: 1767312000000, servers: 1, friends: 2, isCurrentAccount: true },
    restore_account_backup: { serversRestored: 1, friendsRestored: 2 },
    // A started main window: settings open from the own card's menu.
    get_identity: { accountId: 'acc0123456789abcdefXYZ', nodeId: 'n', devices: [], username: 'ada', usernameChosen: true },
    list_friends: [],
  };

  test('a 7-character passphrase keeps Save disabled; 8 that differ say so', async () => {
    const { context, page } = await open({ answers: backupAnswers });
    try {
      await openSettings(page, 'Account backup');
      const first = page.getByLabel('Passphrase', { exact: true });
      const second = page.getByLabel('And again');
      const save = page.getByRole('button', { name: 'Save backup…' });
      await first.fill('1234567');
      await second.fill('1234567');
      await page.getByText('That is shorter than 8 characters.').waitFor();
      assert.equal(await save.isDisabled(), true);
      await first.fill('12345678');
      await second.fill('1234567X');
      await page.getByText('Those two do not match.').waitFor();
      assert.equal(await save.isDisabled(), true);
      await second.fill('12345678');
      assert.equal(await save.isDisabled(), false);
    } finally {
      await context.close();
    }
  });

  test('a passphrase the native side refuses shows its refusal and keeps the fields', async () => {
    const { context, page } = await open({
      answers: {
        ...backupAnswers,
        'plugin:dialog|save': '/home/ada/backup.quorbak',
        write_account_backup: { error: 'the passphrase is too short: at least 8 characters' },
      },
    });
    try {
      await openSettings(page, 'Account backup');
      await page.getByLabel('Passphrase', { exact: true }).fill('ééééééé€');
      await page.getByLabel('And again').fill('ééééééé€');
      await page.getByRole('button', { name: 'Save backup…' }).click();
      await page.getByText('the passphrase is too short: at least 8 characters').waitFor();
      const save = (await calls(page, 'plugin:dialog|save'))[0];
      assert.match(save.options.defaultPath, /^quor-ada-\d{4}-\d{2}-\d{2}\.quorbak$/);
      assert.deepEqual(save.options.filters, [{ name: 'Quor account backup', extensions: ['quorbak'] }]);
      assert.equal(await page.getByLabel('Passphrase', { exact: true }).inputValue(), 'ééééééé€');
    } finally {
      await context.close();
    }
  });

  test('the current account’s backup offers "Put it back" and reloads who you are', async () => {
    const { context, page } = await open({ answers: backupAnswers });
    try {
      await openSettings(page, 'Account backup');
      await page.getByRole('button', { name: 'Choose a file…' }).click();
      await page.getByText('quor-ada-2026-01-02.quorbak').waitFor();
      await page.getByLabel('Its passphrase').fill('correct horse');
      await page.getByRole('button', { name: 'Open it' }).click();
      const friendLoads = (await calls(page, 'list_friends')).length;
      await page.getByRole('button', { name: 'Put it back' }).click();
      await page.getByText('Restored. 1 server and 2 friends came back.').waitFor();
      assert.deepEqual(await calls(page, 'restore_account_backup'), [{ filePath: '/home/ada/quor-ada-2026-01-02.quorbak', passphrase: 'correct horse' }]);
      assert.equal((await calls(page, 'get_identity')).length >= 1, true);
      assert.equal((await calls(page, 'list_friends')).length, friendLoads + 1);
    } finally {
      await context.close();
    }
  });
});
