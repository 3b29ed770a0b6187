// The windows' roots in the built page, in Chromium, with the fake bridge and
// a fake clock: the main window's start and its retry screen, coming back
// after an absence, which windows carry the prompts, the prompts' answers, a
// channel window whose live room ended, the title bar, and the add-server and
// leave dialogs.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { installFakeBridge } from '../support/fake-bridge.js';
import { eventually } from './eventually.mjs';
import { launch } from './browser.mjs';
import { useBuiltPage } from './builtPage.mjs';
import { zbar, zbarMissing } from './zbar.mjs';

const built = useBuiltPage();

const ME = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', usernameChosen: true };
const HOME = { namespaceId: 'ns-home', name: 'Home', ownerNodeId: 'node-me', ownerAccount: 'acc-me', createdAt: 1 };

function answers(over = {}) {
  return {
    platform: 'linux-x86_64',
    get_wallpaper: null,
    get_settings: { layout: 'corvane', systemNotifications: false },
    get_identity: ME,
    list_servers: [HOME],
    list_channels: [{ id: 'ch-general', name: 'general', kind: 'text', position: 0 }],
    list_members: [],
    list_connected_peers: [],
    list_host_peers: [],
    list_live_channels: [],
    list_messages: [],
    list_reactions: [],
    message_deliveries: [],
    list_friends: [],
    last_seen: null,
    discover_servers: [],
    connection_graph: { nodeId: 'node-me', relays: [], peers: [], dialable: true },
    media_support: { canPlayVideo: true, canShowCamera: true, missing: [] },
    ...over,
  };
}

/**
 * Opens a window of the built page. Answers that are functions run in the
 * page and must not close over anything; with `clock` the page's timers and
 * Date are Playwright's fake clock. `browser` replaces the suite's, as one
 * with a fake camera.
 */
async function open({ query = '', over = {}, clock = false, init = null, browser = built.browser } = {}) {
  const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  if (clock) {
    // Held still: only the test moves time, however slow the machine. The
    // fake clock runs from its start until paused, and cannot go back: a
    // start a minute earlier leaves a loaded machine room for that step.
    await page.clock.install({ time: new Date('2026-12-01T11:59:00Z') });
    await page.clock.pauseAt(new Date('2026-12-01T12:00:01Z'));
  }
  const all = answers(over);
  const plain = Object.fromEntries(Object.entries(all).filter(([, a]) => typeof a !== 'function'));
  await page.addInitScript(installFakeBridge, { answers: plain });
  for (const [cmd, fn] of Object.entries(all).filter(([, a]) => typeof a === 'function')) {
    await page.addInitScript(`window.__QUOR_FAKE__.answers[${JSON.stringify(cmd)}] = ${fn.toString()};`);
  }
  if (init) await init(page);
  // Nothing leaves the machine.
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({ status: 404, body: '' }));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${built.server.url}/index.html${query}`);
  await page.waitForSelector('main.window');
  return { context, page, errors };
}

const calls = (page, cmd) => page.evaluate((c) => window.__QUOR_FAKE__.callsOf(c).map((x) => x.args), cmd);
// The main window's prompts and other window-wide layers are fetched after
// its first frame: an event fired before its listener is there would be
// lost, so it waits for one (an event nobody hears goes after 2 s).
const fire = async (page, event, payload) => {
  const heard = () => page.evaluate((e) => window.__QUOR_FAKE__.listenerCount(e), event);
  await eventually(heard, (n) => n > 0, { timeoutMs: 2000 }).catch(() => {});
  return page.evaluate(([e, p]) => window.__QUOR_FAKE__.fire(e, p), [event, payload]);
};
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__QUOR_FAKE__.answers[c] = v), [cmd, value]);

describe('start', () => {
  test("the main window's start shows from its HTML before the page's script has run, and the root view takes its place", async () => {
    const held = [];
    const hold = async (page) => {
      // The page's entry waits until the test lets it go.
      await page.route(/\/assets\/index-[^/]*\.js$/, (route) => held.push(route));
    };
    const context = await built.browser.newContext({ colorScheme: 'dark', viewport: { width: 1100, height: 800 } });
    try {
      const page = await context.newPage();
      await page.addInitScript(installFakeBridge, { answers: answers() });
      await hold(page);
      await page.goto(`${built.server.url}/index.html`, { waitUntil: 'commit' });
      await eventually(async () => held.length, (n) => n === 1);
      const shown = page.getByRole('status');
      await shown.waitFor();
      assert.equal(await shown.textContent(), 'Loading…');
      assert.equal(await page.locator('main.window').count(), 0, 'before the script');
      await held[0].continue();
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      assert.equal(await page.locator('.boot-status').count(), 0, 'gone once the root view is there');

      // Another window's first screen is its own view's: the main window's start never shows there.
      const chat = await context.newPage();
      await chat.addInitScript(installFakeBridge, { answers: answers(), label: 'chat-acc-friend' });
      await hold(chat);
      await chat.goto(`${built.server.url}/index.html?window=chat&account=acc-friend`, { waitUntil: 'commit' });
      await eventually(async () => held.length, (n) => n === 2);
      assert.equal(await chat.locator('.boot-status').isVisible(), false);
      await held[1].continue();
    } finally {
      await context.close();
    }
  });

  test('a step that never answers shows the retry screen after 20 s; "Try again" runs all five steps again', async () => {
    const { context, page, errors } = await open({ clock: true, over: { get_identity: () => new Promise(() => {}) } });
    try {
      await page.getByText('Loading…').waitFor();
      await page.clock.runFor(19_900);
      assert.equal(await page.getByText('Loading…').count(), 1);
      await page.clock.runFor(200);
      await page.getByText('Error: Your account did not answer.').waitFor();
      await page.getByText('Quor may still be catching up on everything that happened while this device was away.').waitFor();
      assert.equal((await calls(page, 'list_servers')).length, 0, 'the steps after the hung one do not run');

      await setAnswer(page, 'get_identity', ME);
      const before = { platform: (await calls(page, 'platform')).length, identity: (await calls(page, 'get_identity')).length };
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      assert.equal((await calls(page, 'platform')).length, before.platform + 1);
      assert.equal((await calls(page, 'get_identity')).length, before.identity + 1);
      assert.equal((await calls(page, 'list_servers')).length, 1);
      // The first server is selected and its channel shows.
      await page.getByRole('heading', { name: 'general' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a refused step shows its own text; no name shows the welcome, no server the create-or-join screen; none of them the own card', async () => {
    const cases = [
      { over: { get_identity: () => new Promise(() => {}) }, text: 'Loading…' },
      { over: { list_servers: { error: 'the store is locked' } }, text: 'the store is locked' },
      { over: { get_identity: { ...ME, usernameChosen: false } }, text: 'Welcome to Quor' },
      { over: { list_servers: [] }, text: 'Peer-to-peer. No central server. Your keys, your account.' },
    ];
    for (const { over, text } of cases) {
      const { context, page } = await open({ over });
      try {
        await page.getByText(text, { exact: true }).waitFor();
        assert.equal(await page.locator('.title-bar .self-card').count(), 0, text);
      } finally {
        await context.close();
      }
    }
  });

  test('a device linking from the welcome keeps its setup progress when the account\'s name arrives; "Done" leaves it', async () => {
    const { context, page, errors } = await open({
      over: {
        get_identity: { ...ME, usernameChosen: false },
        list_servers: [],
        get_pairing_progress: null,
        redeem_pairing: () => new Promise((resolve) => (window.__redeemed = resolve)),
      },
    });
    try {
      await page.getByRole('button', { name: 'Already have an account? Use a code' }).click();
      await page.getByRole('textbox', { name: 'Pairing code' }).fill('quor-pair:abc');
      await page.getByRole('button', { name: 'Link this device' }).click();
      // Taking up the account's profile raises "identity-changed" before the command answers.
      const loaded = (await calls(page, 'get_identity')).length;
      await setAnswer(page, 'get_identity', ME);
      await setAnswer(page, 'list_servers', [HOME]);
      await fire(page, 'identity-changed', null);
      await eventually(
        async () => (await calls(page, 'get_identity')).length,
        (count) => count > loaded,
      );
      await page.evaluate(() => window.__redeemed({ accountId: 'acc-me', serversAdopted: 1, friendsAdopted: 0 }));
      await page.getByText('1 server and 0 friends came with the account.').waitFor();
      await fire(page, 'pairing-progress', { phase: 'ready', detail: 'This device is ready', done: 1, total: 1 });
      await page.getByText('This device is ready').waitFor();
      await page.getByRole('button', { name: 'Done' }).click();
      await page.locator('.title-bar .self-card').waitFor();
      assert.equal(await page.getByText('This device is ready').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('with no server, "Or find one through a friend" shows the main layout, where a friend code opens the conversation', async () => {
    const zed = { accountId: 'acc-zed', devices: ['node-zed'], username: 'zed', status: 'online', online: true, servers: [] };
    const { context, page } = await open({
      over: { list_servers: [], get_identity_ticket: 'quor:id/acc-me/node-me', add_friend: { error: 'they did not accept' }, list_direct_messages: [] },
    });
    try {
      await page.getByRole('button', { name: 'Or find one through a friend' }).click();
      await page.getByText('Pick somebody, or see what there is to find').waitFor();
      await page.getByRole('button', { name: 'Add somebody' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add a friend' });
      await dialog.getByText('quor:id/acc-me/node-me', { exact: true }).waitFor();
      await dialog.getByRole('img', { name: 'Your friend code as a QR code' }).waitFor();
      const ask = dialog.getByRole('button', { name: 'Ask to be friends' });
      assert.equal(await ask.isDisabled(), true, 'a blank field asks nothing');
      assert.equal(await dialog.getByRole('button', { name: 'Scan a code' }).count(), 0, 'a desktop has no camera scan here');
      await dialog.getByRole('textbox', { name: 'Their code' }).fill('  quor:id/acc-zed/node-zed ');
      await ask.click();
      await dialog.getByText('they did not accept').waitFor();
      await setAnswer(page, 'add_friend', zed);
      await setAnswer(page, 'list_friends', [zed]);
      await ask.click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('region', { name: 'Conversation with zed' }).waitFor();
      assert.deepEqual(await calls(page, 'add_friend'), [{ code: 'quor:id/acc-zed/node-zed' }, { code: 'quor:id/acc-zed/node-zed' }]);
      assert.deepEqual(await calls(page, 'list_direct_messages'), [{ accountId: 'acc-zed' }]);
    } finally {
      await context.close();
    }
  });
});

test('on a phone the camera reads codes: a refused camera says so in the words of the invite field; a read invite joins, a read friend code asks at once', async () => {
  const scanner = (cmd) => `plugin:barcode-scanner|${cmd}`;
  const { context, page, errors } = await open({
    over: {
      platform: 'android-aarch64',
      list_servers: [],
      join_server: { error: 'nobody holding it is online' },
      add_friend: { error: 'they did not accept' },
      get_identity_ticket: 'quor:id/acc-me/node-me',
      [scanner('check_permissions')]: { camera: 'prompt' },
      [scanner('request_permissions')]: { camera: 'denied' },
      [scanner('cancel')]: null,
    },
  });
  try {
    await page.getByRole('tab', { name: 'Join with invite' }).click();
    assert.equal(await page.getByRole('button', { name: 'Read a QR code on screen' }).count(), 0);
    const scanInvite = page.getByRole('button', { name: 'Scan an invite QR code' });
    await scanInvite.click();
    await page.getByText('Quor needs the camera to read a code. You can paste the invite instead.').waitFor();
    assert.deepEqual(await calls(page, scanner('scan')), []);

    await setAnswer(page, scanner('request_permissions'), { camera: 'granted' });
    await setAnswer(page, scanner('scan'), { content: ' quor:invite/abc ', format: 'QR_CODE' });
    await scanInvite.click();
    await page.getByText('nobody holding it is online').first().waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Invite' }).inputValue(), 'quor:invite/abc');
    assert.equal((await calls(page, 'join_server'))[0].ticket, 'quor:invite/abc');

    await setAnswer(page, scanner('scan'), { content: 'quor:id/acc-zed/node-zed', format: 'QR_CODE' });
    await page.getByRole('button', { name: 'Or find one through a friend' }).click();
    await page.getByRole('button', { name: 'Add somebody' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a friend' });
    await dialog.getByRole('button', { name: 'Scan a code' }).click();
    await dialog.getByText('they did not accept').waitFor();
    assert.equal(await dialog.getByRole('textbox', { name: 'Their code' }).inputValue(), 'quor:id/acc-zed/node-zed');
    assert.deepEqual(await calls(page, 'add_friend'), [{ code: 'quor:id/acc-zed/node-zed' }]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('coming back after 19 s away refreshes nothing; after 21 s it refreshes', async () => {
  const { context, page } = await open({ clock: true, over: { app_resumed: null } });
  try {
    await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
    const away = async (ms) => {
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await page.clock.runFor(ms);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    };
    await away(19_000);
    // A focus gain with nothing noted before refreshes nothing either.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(100);
    assert.equal((await calls(page, 'app_resumed')).length, 0);
    await away(21_000);
    await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('app_resumed').length === 1);
  } finally {
    await context.close();
  }
});

describe('own card', () => {
  const card = (page) => page.locator('.title-bar .self-card');

  test('the main window shows it once started, with the name and status; its menu sets the status and opens the profile and settings', async () => {
    const { context, page, errors } = await open({ over: { get_status: 'away', set_status: (args) => args.status } });
    try {
      await card(page).locator('button[title="Your profile"]').waitFor();
      assert.equal(await card(page).locator('.name').textContent(), 'me');
      await page.waitForFunction(() => document.querySelector('.title-bar .self-card .badge')?.dataset.status === 'away');
      const gear = card(page).getByRole('button', { name: 'Status, profile and settings' });
      await gear.click();
      assert.equal(await gear.getAttribute('aria-expanded'), 'true');
      const menu = page.getByRole('menu', { name: 'Status, profile and settings' });
      const radios = menu.getByRole('menuitemradio');
      assert.deepEqual(await radios.evaluateAll((items) => items.map((i) => [i.querySelector('.label').textContent, i.getAttribute('aria-checked')])), [
        ['Online', 'false'],
        ['Away', 'true'],
        ['Busy', 'false'],
      ]);
      // Corvane: no way to the friends window here.
      assert.equal(await menu.getByRole('menuitem', { name: /^Friends/ }).count(), 0);
      await radios.filter({ hasText: 'Busy' }).click();
      await menu.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'set_status'), [{ status: 'busy' }]);
      await page.waitForFunction(() => document.querySelector('.title-bar .self-card .badge')?.dataset.status === 'busy');

      await gear.click();
      await menu.getByRole('menuitem', { name: /^Your profile/ }).click();
      await page.getByRole('dialog', { name: 'Your profile' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: 'Your profile' }).waitFor({ state: 'detached' });

      await gear.click();
      await menu.getByRole('menuitem', { name: /^Settings/ }).click();
      await page.getByRole('dialog', { name: 'Settings' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the create-or-join screen carries it without the status choices, its menu opening above it', async () => {
    const { context, page, errors } = await open({ over: { list_servers: [] } });
    try {
      const screen = page.locator('.create-or-join');
      const gear = screen.getByRole('button', { name: 'Profile and settings' });
      await gear.click();
      const menu = page.getByRole('menu', { name: 'Profile and settings' });
      assert.equal(await menu.getByRole('menuitemradio').count(), 0);
      assert.deepEqual(await menu.getByRole('menuitem').evaluateAll((items) => items.map((i) => i.querySelector('.label').textContent)), ['Your profile', 'Settings']);
      assert.equal(await screen.locator('.badge').count(), 0);
      const [menuBox, gearBox] = [await menu.boundingBox(), await gear.boundingBox()];
      assert.ok(Math.abs(menuBox.y + menuBox.height - (gearBox.y - 6)) <= 1, `menu ends at ${menuBox.y + menuBox.height}, gear starts at ${gearBox.y}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('on a phone, with no title bar, it sits at the foot of the rooms column', async () => {
    const { context, page, errors } = await open({ over: { platform: 'android-aarch64' } });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      await nav.locator('.self-card').getByRole('button', { name: 'Status, profile and settings' }).waitFor();
      assert.equal(await page.locator('.title-bar').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('Escape and a press outside close the menu; in the "lindove" layout it brings the friends window forward', async () => {
    const { context, page, errors } = await open({ over: { get_settings: { layout: 'lindove', systemNotifications: false }, open_friends_window: null } });
    try {
      const gear = card(page).getByRole('button', { name: 'Status, profile and settings' });
      const menu = page.getByRole('menu', { name: 'Status, profile and settings' });
      await gear.click();
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await gear.click();
      await page.mouse.click(600, 500);
      await menu.waitFor({ state: 'detached' });
      await gear.click();
      await menu.getByRole('menuitem', { name: /^Friends/ }).click();
      await menu.waitFor({ state: 'detached' });
      assert.equal((await calls(page, 'open_friends_window')).length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('prompts', () => {
  const pairing = { deviceName: 'Laptop', code: '123456' };

  test('a "lindove" main window carries no prompts; the friends window does', async () => {
    const lindove = { get_settings: { layout: 'lindove', systemNotifications: false } };
    const main = await open({ over: lindove });
    const friends = await open({ query: '?window=friends', over: lindove });
    try {
      await main.page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      await main.page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('pairing-requested') > 0);
      await fire(main.page, 'pairing-requested', pairing);
      await main.page.waitForTimeout(50);
      assert.equal(await main.page.getByRole('alertdialog').count(), 0);

      await friends.page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('pairing-requested') > 0);
      await fire(friends.page, 'pairing-requested', pairing);
      await friends.page.getByRole('alertdialog', { name: 'Add this device to your account?' }).waitFor();
    } finally {
      await main.context.close();
      await friends.context.close();
    }
  });

  test('the main window fetches its prompts after its first frame, and they still ask', async () => {
    // The time of the first frame that draws the window's body, and when each prompt's script was asked for.
    const watch = (page) =>
      page.addInitScript(() => {
        const look = () => {
          if (document.querySelector('main.window')) window.__firstFrame = performance.now();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
    const { context, page } = await open({ init: watch });
    try {
      await page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('pairing-requested') > 0);
      await fire(page, 'pairing-requested', pairing);
      await page.getByRole('alertdialog', { name: 'Add this device to your account?' }).getByText('123456').waitFor();
      const asked = await page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .filter((entry) => /\/assets\/\w+Prompt-[\w-]+\.js$/.test(entry.name))
          .map((entry) => ({ name: entry.name.replace(/^.*\/assets\//, ''), at: entry.startTime })),
      );
      const firstFrame = await page.evaluate(() => window.__firstFrame);
      assert.equal(typeof firstFrame, 'number', 'the window drew a frame');
      assert.equal(asked.length, 4, `the four prompts are fetched: ${JSON.stringify(asked)}`);
      for (const prompt of asked) assert.ok(prompt.at > firstFrame, `${prompt.name} asked for at ${prompt.at} ms, before the first frame at ${firstFrame} ms`);
    } finally {
      await context.close();
    }
  });

  test('a refused pairing answer keeps the prompt with its error; an answer closes it', async () => {
    const { context, page } = await open({ over: { answer_pairing: { error: 'the pairing channel is closed' } } });
    try {
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      await fire(page, 'pairing-requested', pairing);
      const prompt = page.getByRole('alertdialog', { name: 'Add this device to your account?' });
      await prompt.getByText('123456').waitFor();
      await prompt.getByRole('button', { name: 'Allow' }).click();
      await prompt.getByText('the pairing channel is closed').waitFor();
      // False: the request had already ended. The prompt goes all the same.
      await setAnswer(page, 'answer_pairing', false);
      await prompt.getByRole('button', { name: 'Deny' }).click();
      await prompt.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'answer_pairing'), [{ allow: true }, { allow: false }]);
      // A later request opens a clean prompt.
      await fire(page, 'pairing-requested', { deviceName: 'Phone', code: '654321' });
      await prompt.getByText('654321').waitFor();
      assert.equal(await prompt.locator('.error').count(), 0);
    } finally {
      await context.close();
    }
  });

  test('a friend request asks once; a refused answer keeps it, an answer or its end closes it', async () => {
    const { context, page } = await open({ over: { answer_friend_request: { error: 'the request is gone' } } });
    try {
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      await fire(page, 'friend-requested', { accountId: 'acc-zed', username: 'zed', deviceName: 'Laptop' });
      const prompt = page.getByRole('alertdialog', { name: 'Be friends with zed?' });
      await prompt.getByText('Laptop').waitFor();
      await prompt.getByText('acc-zed').waitFor();
      const listed = (await calls(page, 'list_friends')).length;
      await prompt.getByRole('button', { name: 'Accept' }).click();
      await prompt.getByText('the request is gone').waitFor();
      // A refusal is no decision: the prompt stays and the list is not reloaded.
      assert.equal((await calls(page, 'list_friends')).length, listed);
      await setAnswer(page, 'answer_friend_request', true);
      await prompt.getByRole('button', { name: 'Accept' }).click();
      await prompt.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'answer_friend_request'), [{ allow: true }, { allow: true }]);
      assert.equal((await calls(page, 'list_friends')).length, listed + 1, 'an accepted request reloads the friends');
      // A request that ends unanswered (its time ran out) takes the prompt away.
      await fire(page, 'friend-requested', { accountId: 'acc-amy', username: 'amy', deviceName: 'Desk' });
      const second = page.getByRole('alertdialog', { name: 'Be friends with amy?' });
      await second.getByText('Desk').waitFor();
      assert.equal(await second.locator('.error').count(), 0);
      await fire(page, 'friend-request-finished', null);
      await second.waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('three join requests show waiting lines for 2, 1 and none; a refused answer keeps its request', async () => {
    const { context, page } = await open({ over: { answer_join_request: true } });
    try {
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      for (const n of [1, 2, 3]) {
        await fire(page, 'join-requested', { requestId: `r${n}`, serverName: 'Home', accountId: `acc-${n}`, username: `user${n}`, deviceName: `dev${n}` });
      }
      const prompt = page.getByRole('alertdialog');
      await prompt.getByText('Let user1 into Home?').waitFor();
      await prompt.getByText('2 more requests are waiting after this one.').waitFor();

      await setAnswer(page, 'answer_join_request', { error: 'no such request' });
      await prompt.getByRole('button', { name: 'Let in' }).click();
      await prompt.getByText('no such request').waitFor();
      assert.equal(await prompt.getByText('Let user1 into Home?').count(), 1);

      await setAnswer(page, 'answer_join_request', false);
      await prompt.getByRole('button', { name: 'Refuse' }).click();
      await prompt.getByText('Let user2 into Home?').waitFor();
      await prompt.getByText('1 more request is waiting after this one.').waitFor();
      assert.equal(await prompt.locator('.error').count(), 0);
      await setAnswer(page, 'answer_join_request', true);
      await prompt.getByRole('button', { name: 'Let in' }).click();
      await prompt.getByText('Let user3 into Home?').waitFor();
      assert.equal(await prompt.getByText(/waiting after this one/).count(), 0);
      assert.deepEqual(
        (await calls(page, 'answer_join_request')).map((a) => `${a.requestId}:${a.allow}`),
        ['r1:true', 'r1:false', 'r2:true'],
      );
    } finally {
      await context.close();
    }
  });
});

test('a channel window for a live room that emptied says the room has ended', async () => {
  const { context, page } = await open({ query: '?window=channel&server=ns-home&channel=live-1' });
  try {
    await page.getByText('This live channel has ended. Everybody in it has left.').waitFor();
    await page.getByRole('button', { name: 'Close window' }).click();
    await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|close').length === 1);
    assert.equal((await calls(page, 'stop_video')).length, 0, 'no video to stop');
  } finally {
    await context.close();
  }
});

test('closing a call\'s window stops the camera it sends before the window goes', async (t) => {
  const camera = await launch(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
  try {
    const { context, page, errors } = await open({
      browser: camera,
      query: '?window=channel&server=ns-home&channel=live-1',
      over: {
        list_live_channels: [{ id: 'live-1', name: '', host: 'acc-me', participants: ['acc-me'] }],
        current_voice_channel: null,
        join_voice: [{ nodeId: 'node-me', speaking: false, muted: false }],
        list_voice_participants: [],
        get_peer_volumes: {},
        prepare_camera_permission: null,
        start_video: null,
        stop_video: null,
        send_video_chunk: null,
        'plugin:window|close': null,
      },
    });
    await context.grantPermissions(['camera'], { origin: built.server.url });
    const canEncode = await page.evaluate(async () => {
      if (typeof VideoEncoder === 'undefined') return false;
      const support = await VideoEncoder.isConfigSupported({ codec: 'av01.0.08M.08', width: 640, height: 360, bitrate: 500_000, framerate: 30 });
      return support.supported === true;
    });
    if (!canEncode) {
      t.skip('this Chromium has no AV1 encoder');
      return;
    }
    await page.getByRole('button', { name: 'Join' }).click();
    await page.getByRole('button', { name: 'Start video' }).click();
    await page.getByRole('button', { name: 'Stop video' }).waitFor();
    await page.locator('.title-bar').getByRole('button', { name: 'Close', exact: true }).click();
    await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|close').length === 1);
    const order = await page.evaluate(() => window.__QUOR_FAKE__.calls.map((c) => c.cmd).filter((c) => c === 'stop_video' || c === 'plugin:window|close'));
    assert.deepEqual(order, ['stop_video', 'plugin:window|close']);
    assert.deepEqual(errors, []);
  } finally {
    await camera.close();
  }
});

test('the QR lens reads the area inside its frame above its bar when asked, keeps looking on none or a failure, hands a code on and closes', async () => {
  const reads = () => {
    window.__lensReads = (window.__lensReads ?? 0) + 1;
    if (window.__lensReads === 1) return null;
    if (window.__lensReads === 2) return new Promise((_, reject) => (window.__failRead = () => reject('the screen could not be read')));
    return 'quor-invite:lens';
  };
  const over = {
    read_qr_on_screen: reads,
    'plugin:window|scale_factor': 2,
    'plugin:window|outer_position': { x: 200, y: 100 },
    'plugin:window|outer_size': { width: 600, height: 600 },
    'plugin:window|close': null,
  };
  const { context, page } = await open({ query: '?window=lens', over });
  try {
    const note = page.getByRole('status');
    await note.getByText('Drag this over a QR code').waitFor();
    await page.getByRole('button', { name: 'Read' }).click();
    await note.getByText('Nothing readable in there yet').waitFor();
    // 20 px inside the edges at scale 2, and 88 px of bar at the bottom.
    assert.deepEqual(await calls(page, 'read_qr_on_screen'), [{ x: 220, y: 120, width: 560, height: 492 }]);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Reading…' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Reading…' }).isDisabled(), true);
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.__failRead());
    await note.getByText('the screen could not be read').waitFor();
    assert.equal((await calls(page, 'read_qr_on_screen')).length, 2);
    assert.deepEqual(await page.evaluate(() => window.__QUOR_FAKE__.emitted), []);
    assert.equal((await calls(page, 'plugin:window|close')).length, 0);
    await page.getByRole('button', { name: 'Read' }).click();
    await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|close').length === 1);
    assert.deepEqual(await page.evaluate(() => window.__QUOR_FAKE__.emitted), [{ event: 'qr-scanned', payload: { content: 'quor-invite:lens' } }]);
  } finally {
    await context.close();
  }
  for (const leave of [(p) => p.keyboard.press('Escape'), (p) => p.getByRole('button', { name: 'Cancel' }).click()]) {
    const { context: again, page: lens } = await open({ query: '?window=lens', over });
    try {
      await lens.getByText('Drag this over a QR code').waitFor();
      await leave(lens);
      await lens.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|close').length === 1);
      assert.equal((await calls(lens, 'read_qr_on_screen')).length, 0);
    } finally {
      await again.close();
    }
  }
});

test('the title bar: a double-click on a button never maximises, on the bar it does; the corner grip resizes until maximised; the window title names the server and the channel', async () => {
  const windowAnswers = {
    'plugin:window|is_maximized': false,
    'plugin:window|toggle_maximize': null,
    'plugin:window|minimize': null,
    'plugin:window|set_title': null,
    'plugin:window|start_resize_dragging': null,
  };
  const titled = (page, title) =>
    page.waitForFunction((t) => window.__QUOR_FAKE__.callsOf('plugin:window|set_title').some((c) => c.args.value === t), title);
  const { context, page } = await open({ over: windowAnswers });
  try {
    await page.getByRole('heading', { name: 'general' }).waitFor();
    await titled(page, 'Home');
    await page.getByRole('button', { name: 'Minimize' }).dblclick();
    assert.equal((await calls(page, 'plugin:window|minimize')).length, 2);
    assert.equal((await calls(page, 'plugin:window|toggle_maximize')).length, 0);
    await page.locator('header.title-bar .centre').dblclick({ position: { x: 5, y: 5 } });
    await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|toggle_maximize').length === 1);
    // The bottom right corner's grip, with the primary button.
    await page.mouse.move(1099, 799);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual((await calls(page, 'plugin:window|start_resize_dragging')).map((a) => a.value), ['SouthEast']);
    // The state is read again after every resize; maximised, the grips go.
    await setAnswer(page, 'plugin:window|is_maximized', true);
    await fire(page, 'window-resized', { width: 1280, height: 800 });
    await page.getByRole('button', { name: 'Restore' }).waitFor();
    assert.equal(await page.locator('.grip').count(), 0);
  } finally {
    await context.close();
  }
  const channel = await open({ query: '?window=channel&server=ns-home&channel=ch-general', over: windowAnswers });
  try {
    await titled(channel.page, 'general · Home');
  } finally {
    await channel.context.close();
  }
});

describe('friends window', () => {
  const ann = { accountId: 'acc-ann', devices: ['node-ann'], username: 'ann', status: 'online', online: true, servers: [] };
  const bob = { accountId: 'acc-bob', devices: ['node-bob'], username: 'bob', status: 'online', online: false, servers: [] };
  const servers = [HOME, { ...HOME, namespaceId: 'ns-work', name: 'Work' }];
  const dm = (id, author) => ({ accountId: 'acc-ann', message: { id, channelId: 'acc-ann', authorNodeId: author, timestampMs: 1, text: id } });
  const friendsWindow = (over = {}) =>
    open({ query: '?window=friends', over: { list_friends: [ann, bob], get_status: 'online', list_servers: servers, get_peer_volumes: {}, ...over } });

  test('its events: a direct message counts unread unless from an own device or open here; a deleted one leaves the open conversation; removal and updates redraw', async () => {
    const { context, page, errors } = await friendsWindow({ open_chat_window: { error: 'no window here' }, list_direct_messages: [] });
    try {
      const friends = page.getByRole('region', { name: 'Friends' });
      const annRow = friends.getByRole('button', { name: /^ann/ });
      await annRow.waitFor();
      await page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('direct-message') > 0);
      await fire(page, 'direct-message', dm('m1', 'node-ann'));
      await fire(page, 'direct-message', dm('m2', 'node-me'));
      await fire(page, 'direct-message', dm('m1', 'node-ann'));
      await annRow.getByLabel('1 unread').waitFor();

      await fire(page, 'friend-updated', { friend: { ...bob, online: true, status: 'away' } });
      await friends.getByRole('button', { name: /^bob/ }).getByText('Away').waitFor();

      // The chat window cannot open: the conversation shows here, and what arrives for it is not unread.
      await annRow.click();
      await page.getByText('no window here').waitFor();
      await page.getByRole('region', { name: 'Conversation with ann' }).waitFor();
      await fire(page, 'direct-message', dm('m3', 'node-ann'));
      await page.getByText('m3').waitFor();
      await fire(page, 'dm-message-deleted', { accountId: 'acc-ann', messageId: 'm3' });
      await page.getByText('m3').waitFor({ state: 'detached' });
      await page.getByRole('button', { name: '← All friends' }).click();
      await annRow.waitFor();
      assert.equal(await annRow.getByLabel(/unread/).count(), 0);
      assert.deepEqual(await calls(page, 'open_chat_window'), [{ accountId: 'acc-ann' }]);

      await fire(page, 'friend-removed', { accountId: 'acc-ann' });
      await annRow.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('faces: 36 px in a row and 40 px for the user; a picture covers the initials, and one that fails to load gives way to them on the same colour', async () => {
    const { context, page, errors } = await friendsWindow({
      list_friends: [
        { ...ann, avatarHash: 'h-ann' },
        { ...bob, avatarHash: 'h-bob' },
      ],
      get_avatar_data_url: (args) =>
        args.hash === 'h-ann'
          ? 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII='
          : new Promise((resolve) => (window.__bobPicture = () => resolve('data:image/png;base64,broken'))),
    });
    try {
      const friends = page.getByRole('region', { name: 'Friends' });
      const annFace = friends.getByRole('button', { name: /^ann/ }).locator('.face');
      const bobFace = friends.getByRole('button', { name: /^bob/ }).locator('.face');
      await page.waitForFunction(() => typeof window.__bobPicture === 'function');
      const box = async (face) => face.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]);
      assert.deepEqual(await box(annFace), [36, 36]);
      assert.deepEqual(await box(page.getByRole('button', { name: 'Edit your profile' }).locator('.face')), [40, 40]);
      await page.waitForFunction(() => document.querySelector('button.friend .face.pictured img')?.naturalWidth === 1);
      assert.equal(await annFace.evaluate((el) => getComputedStyle(el).color), 'rgba(0, 0, 0, 0)');

      const background = (face) => face.evaluate((el) => getComputedStyle(el).backgroundColor);
      const colour = await background(bobFace);
      assert.notEqual(colour, 'rgba(0, 0, 0, 0)');
      // Bob's picture comes, fails to load, and goes: its source is set, then taken away.
      await bobFace.locator('img').evaluate((img) => {
        window.__bobSources = [];
        new MutationObserver(() => window.__bobSources.push(img.getAttribute('src'))).observe(img, { attributes: true, attributeFilter: ['src'] });
      });
      await page.evaluate(() => window.__bobPicture());
      await page.waitForFunction(() => window.__bobSources.length === 2 && window.__bobSources[1] === null);
      assert.equal(await background(bobFace), colour);
      assert.equal(await bobFace.evaluate((el) => el.classList.contains('pictured')), false);
      assert.equal((await calls(page, 'get_avatar_data_url')).filter((a) => a.hash === 'h-bob').length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the empty text waits for the friends: none while they load, then the one for no friends', async () => {
    const { context, page, errors } = await friendsWindow({ list_friends: () => new Promise((resolve) => (window.__giveFriends = resolve)) });
    const noFriends = 'No friends yet. The add button above takes a code, and gives you yours to hand over.';
    try {
      await page.waitForFunction(() => typeof window.__giveFriends === 'function');
      await page.locator('[data-server="ns-work"]').waitFor();
      assert.equal(await page.getByText(noFriends).count(), 0);
      await page.evaluate(() => window.__giveFriends([]));
      await page.getByText(noFriends).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('its title bar: the logo, and a pin that keeps the window in the chosen corner until it is left where it is', async () => {
    const { context, page, errors } = await friendsWindow({
      'plugin:window|current_monitor': { workArea: { x: 0, y: 0, width: 1920, height: 1040 }, scaleFactor: 1 },
      'plugin:window|outer_size': { width: 400, height: 700 },
      'plugin:window|outer_position': { x: 300, y: 200 },
      'plugin:window|set_position': null,
      'plugin:window|start_dragging': null,
    });
    try {
      // The logo comes with the page's script, not as a file of its own; a press on it moves the window like the rest of the bar.
      const logo = page.locator('header.title-bar img.logo[alt="Friends"]');
      await logo.waitFor();
      assert.match(await logo.getAttribute('src'), /^data:image\/svg\+xml,/);
      assert.ok(await logo.evaluate((img) => img.complete && img.naturalWidth > 0));
      assert.deepEqual(await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'img').map((e) => e.name)), []);
      await logo.click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|start_dragging').length === 1);
      const pin = page.getByRole('button', { name: 'Pin this window to a corner' });
      assert.equal(await pin.getAttribute('title'), 'Pin to a corner');
      await pin.click();
      const menu = page.getByRole('menu', { name: 'Pin this window to a corner' });
      assert.deepEqual(await menu.getByRole('menuitemradio').allInnerTexts(), ['Top left', 'Top right', 'Bottom left', 'Bottom right']);
      assert.equal(await menu.getByRole('menuitem', { name: 'Leave it where I put it' }).count(), 0);
      await menu.getByRole('menuitemradio', { name: 'Bottom right' }).click();
      await menu.waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:window|set_position').length >= 1);
      // 0.25rem from the work area's right and bottom edges.
      assert.deepEqual((await calls(page, 'plugin:window|set_position')).at(-1).value, { x: 1920 - 400 - 4, y: 1040 - 700 - 4 });
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends-corner')), 'bottom-right');
      assert.equal(await pin.getAttribute('title'), 'Pinned to a corner — click to move it');

      // Escape closes the menu with nothing chosen; then the window is left where it is.
      await pin.click();
      assert.equal(await menu.getByRole('menuitemradio', { name: 'Bottom right' }).getAttribute('aria-checked'), 'true');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await pin.click();
      await menu.getByRole('menuitem', { name: 'Leave it where I put it' }).click();
      // Unpinned, the window's present place is what is stored.
      await page.waitForFunction(() => localStorage.getItem('quor.friends-place') === '{"x":300,"y":200}');
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends-corner')), null);
      assert.equal(await pin.getAttribute('title'), 'Pin to a corner');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a friend row is drawn like a server row: no button face, its text from the left, the width of the list', async () => {
    const { context, page } = await friendsWindow();
    try {
      const friend = page.locator('button.friend', { hasText: 'ann' });
      await friend.waitFor();
      const look = (button) =>
        button.evaluate((b) => {
          const s = getComputedStyle(b);
          return { background: s.backgroundColor, border: s.borderTopWidth, align: s.textAlign, padding: s.padding, gap: s.gap, fill: b.offsetWidth / b.closest('ul').clientWidth };
        });
      const server = page.locator('button.server').first();
      const [friendLook, serverLook] = [await look(friend), await look(server)];
      assert.equal(friendLook.background, 'rgba(0, 0, 0, 0)');
      assert.deepEqual({ ...friendLook, fill: undefined }, { ...serverLook, fill: undefined });
      assert.ok(friendLook.fill > 0.9, `the row fills ${friendLook.fill} of the list`);
    } finally {
      await context.close();
    }
  });

  test('one server unfolds at a time and only it is stored; a stored ["ns-home","ns-work"] unfolds the first', async () => {
    const { context, page } = await friendsWindow({ list_channels: [] });
    try {
      const toggle = (name) => page.getByRole('region', { name: 'Servers' }).getByRole('button', { name: new RegExp(`^${name}`) });
      await toggle('Home').waitFor();
      await page.evaluate(() => localStorage.setItem('quor.friends.open-servers', '["ns-home","ns-work"]'));
      await page.reload();
      await toggle('Home').waitFor();
      assert.equal(await toggle('Home').getAttribute('aria-expanded'), 'true');
      assert.equal(await toggle('Work').getAttribute('aria-expanded'), 'false');
      assert.equal(await toggle('Home').getAttribute('title'), 'Fold Home');

      await toggle('Work').click();
      assert.equal(await toggle('Home').getAttribute('aria-expanded'), 'false');
      assert.equal(await toggle('Work').getAttribute('aria-expanded'), 'true');
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends.open-servers')), '["ns-work"]');
      assert.deepEqual(await calls(page, 'list_channels'), [{ namespaceId: 'ns-home' }, { namespaceId: 'ns-work' }]);
      await toggle('Work').click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends.open-servers')), '[]');
    } finally {
      await context.close();
    }
  });

  test('a folded Friends section opens while a search is typed and folds again when it is cleared; moving swaps the sections', async () => {
    const { context, page } = await friendsWindow();
    try {
      const fold = page.getByRole('button', { name: /^Friends \(/ });
      await fold.click();
      assert.equal(await fold.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends.folded')), '{"friends":true,"servers":false}');
      await page.getByRole('button', { name: 'Search friends' }).click();
      const field = page.locator('#friends-search');
      await field.fill('bo');
      assert.equal(await fold.getAttribute('aria-expanded'), 'true');
      await page.getByRole('region', { name: 'Friends' }).getByRole('button', { name: /^bob/ }).waitFor();
      await page.getByText('Friends (1)').waitFor();
      // Escape in the field closes the row and empties it.
      await field.press('Escape');
      assert.equal(await field.inputValue(), '');
      assert.equal(await fold.getAttribute('aria-expanded'), 'false');

      await page.getByRole('button', { name: 'Move Friends below Servers' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.friends.order')), 'servers-first');
      const order = await page.locator('section.section').evaluateAll((all) => all.map((s) => s.getAttribute('aria-label')));
      assert.deepEqual(order, ['Servers', 'Friends']);
      await page.getByRole('button', { name: 'Move Friends above Servers' }).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('long lists in the friends window', () => {
  const many = Array.from({ length: 600 }, (_, i) => ({
    accountId: `acc-${i}`,
    devices: [`node-${i}`],
    username: `pal${String(i).padStart(3, '0')}`,
    status: 'online',
    online: false,
    servers: [],
  }));
  const drawn = (page) => page.getByRole('region', { name: 'Friends' }).locator('button.friend').count();

  test('600 friends: a screenful is drawn, scrolling draws the rest, and a search reaches a friend not drawn yet', async () => {
    const { context, page, errors } = await open({ query: '?window=friends', over: { list_friends: many, get_status: 'online', get_peer_volumes: {} } });
    try {
      const friends = page.getByRole('region', { name: 'Friends' });
      await friends.getByRole('button', { name: /^pal000/ }).waitFor();
      const first = await drawn(page);
      assert.ok(first > 10 && first < 100, `${first} rows drawn at first`);
      assert.equal(await page.getByText('Friends (600)').count(), 1);

      await page.getByRole('button', { name: 'Search friends' }).click();
      await page.locator('#friends-search').fill('pal599');
      await friends.getByRole('button', { name: /^pal599/ }).waitFor();
      assert.equal(await drawn(page), 1);
      await page.locator('#friends-search').press('Escape');

      await eventually(
        () =>
          page.locator('.lists').evaluate((lists) => {
            lists.scrollTop = lists.scrollHeight;
            return lists.querySelectorAll('button.friend').length;
          }),
        (count) => count === 600,
        { timeoutMs: 30_000 },
      );
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('servers in the friends window', () => {
  const member = (name, status = 'online') => ({ accountId: `acc-${name}`, nodeId: `node-${name}`, devices: [`node-${name}`], username: name, role: 'member', status });
  const members = [{ ...member('me'), accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'] }, member('dee'), member('ann'), member('cy', 'away'), member('bob', 'busy'), member('eve')];
  const servers = [HOME, { ...HOME, namespaceId: 'ns-work', name: 'Work' }];
  const base = {
    list_friends: [],
    get_status: 'online',
    get_peer_volumes: {},
    list_servers: servers,
    list_members: members,
    // Everyone but eve is reached.
    list_connected_peers: ['node-ann', 'node-bob', 'node-cy', 'node-dee'],
    list_channels: [
      { id: 'ch-general', name: 'general', kind: 'text', position: 0 },
      { id: 'ch-lounge', name: 'lounge', kind: 'voice', position: 1 },
    ],
    list_live_channels: (args) => (args.namespaceId === 'ns-home' ? [{ id: 'live-1', name: '', host: 'acc-ann', participants: ['acc-ann'] }] : []),
    open_channel_window: null,
  };
  const friendsWindow = (over = {}) => open({ query: '?window=friends', over: { ...base, ...over } });
  const row = (page, ns) => page.locator(`[data-server="${ns}"]`);

  test('the online chip: reachable members but the user, by name, three faces and "+1"; hovering opens the panel with their statuses', async () => {
    const { context, page, errors } = await friendsWindow();
    try {
      const chip = row(page, 'ns-home').locator('.online-members');
      await page.waitForFunction(() => document.querySelector('[data-server="ns-home"] .online-members')?.getAttribute('aria-label')?.startsWith('4 '));
      assert.equal(await chip.getAttribute('aria-label'), '4 online in Home: ann, bob, cy, dee');
      assert.equal(await chip.locator('.face').count(), 3);
      assert.equal(await chip.locator('.more').textContent(), '+1');
      await chip.hover();
      const panel = page.getByRole('tooltip');
      await panel.getByText('4 online in Home').waitFor();
      assert.deepEqual(await panel.locator('li').evaluateAll((items) => items.map((li) => li.innerText.replace(/\s+/g, ' ').trim())), ['AN ann', 'BO bob Busy', 'CY cy Away', 'DE dee']);
      // Leaving the chip for the panel keeps it; leaving both closes it.
      await panel.hover();
      await page.mouse.move(5, 790);
      await panel.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('an unfolded server lists its channels and rooms, each opening its window; a room joins from its button; a refusal shows on the error line', async () => {
    const { context, page, errors } = await friendsWindow();
    try {
      await page.getByRole('button', { name: /^Home/ }).click();
      const panel = row(page, 'ns-home').locator('.server-channels');
      await panel.getByTitle('Open #general in its own window').click();
      await panel.getByTitle('Look in lounge').waitFor();
      // The voice channel first, then the live room by its title; the live room shows who is in it.
      assert.deepEqual(await panel.locator('.room-head .name').allTextContents(), ['lounge', "ann's live channel"]);
      await panel.locator('.room.live').getByTitle('ann — volume and profile').waitFor();
      await panel.getByRole('button', { name: 'Join lounge' }).click();
      assert.deepEqual(await calls(page, 'open_channel_window'), [
        { namespaceId: 'ns-home', channelId: 'ch-general', join: false },
        { namespaceId: 'ns-home', channelId: 'ch-lounge', join: true },
      ]);
      await setAnswer(page, 'open_channel_window', { error: 'the window could not open' });
      await panel.getByTitle("Look in ann's live channel").click();
      await page.getByText('the window could not open').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a live chat starts from a server row and opens its window; a server where the user runs one offers none', async () => {
    const { context, page, errors } = await friendsWindow({
      start_live_channel: [],
      // In no call until the room starts.
      current_voice_channel: () => (window.__QUOR_FAKE__.callsOf('start_live_channel').length ? ['ns-work', 'live-9', false] : null),
      list_live_channels: (args) =>
        args.namespaceId === 'ns-home'
          ? [{ id: 'live-1', name: '', host: 'acc-me', participants: ['acc-me'] }]
          : window.__QUOR_FAKE__.callsOf('start_live_channel').length
            ? [{ id: 'live-9', name: '', host: 'acc-me', participants: ['acc-me'] }]
            : [],
    });
    try {
      const start = (ns) => row(page, ns).getByRole('button', { name: 'Start a live chat' });
      await start('ns-work').waitFor();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('list_live_channels').length >= 2);
      assert.equal(await start('ns-home').count(), 0);
      await start('ns-work').click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('open_channel_window').length === 1);
      assert.deepEqual(await calls(page, 'start_live_channel'), [{ namespaceId: 'ns-work', name: null }]);
      assert.deepEqual(await calls(page, 'open_channel_window'), [{ namespaceId: 'ns-work', channelId: 'live-9', join: false }]);
      // Now hosting one there as well: the button goes.
      await start('ns-work').waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the main window offers a live chat under Voice; the room it starts is selected', async () => {
    const { context, page, errors } = await open({
      over: {
        ...base,
        list_live_channels: (args) =>
          args.namespaceId === 'ns-home' && window.__QUOR_FAKE__.callsOf('start_live_channel').length ? [{ id: 'live-9', name: '', host: 'acc-me', participants: ['acc-me'] }] : [],
        start_live_channel: [],
        current_voice_channel: () => (window.__QUOR_FAKE__.callsOf('start_live_channel').length ? ['ns-home', 'live-9', false] : null),
      },
    });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      const start = nav.getByRole('button', { name: /^Start a live chat/ });
      await nav.getByText('Talk to whoever comes in').waitFor();
      await start.click();
      await nav.locator('.room.active').getByText('Your live channel').waitFor();
      assert.deepEqual(await calls(page, 'start_live_channel'), [{ namespaceId: 'ns-home', name: null }]);
      // The user runs a room here now: no second one is offered.
      await start.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('starting while in a call asks first; "Stay" leaves the call alone', async () => {
    const { context, page, errors } = await friendsWindow({ current_voice_channel: ['ns-home', 'live-1'], voice_participants: [], start_live_channel: [] });
    try {
      const start = row(page, 'ns-work').getByRole('button', { name: 'Start a live chat' });
      await page.locator('.voice-bar').waitFor();
      await start.click();
      const ask = page.getByRole('alertdialog', { name: "Leave ann's live channel?" });
      await ask.getByText('You can only be in one at a time, so starting a new one takes you out of this one.', { exact: false }).waitFor();
      await ask.getByRole('button', { name: 'Stay' }).click();
      await ask.waitFor({ state: 'detached' });
      assert.equal((await calls(page, 'start_live_channel')).length, 0);
      await start.click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Leave and start' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('start_live_channel').length === 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('friend dialogs', () => {
  const WORK = { ...HOME, namespaceId: 'ns-work', name: 'Work' };
  const zed = {
    accountId: 'acc-zed',
    devices: ['node-zed'],
    username: 'zed',
    fullName: 'Zed Ray',
    status: 'online',
    online: false,
    servers: [
      { namespaceId: 'ns-home', name: 'Home' },
      { namespaceId: 'ns-club', name: 'Club' },
    ],
  };
  const people = async (page) => {
    await page.getByRole('button', { name: 'Friends', exact: true }).click();
    return page.getByRole('navigation', { name: 'Servers and people' }).locator('button.friend', { hasText: 'zed' });
  };

  test('a profile: "Offline" without a last-seen time; Open goes without a command, Join joins; invites only where they are not a member', async () => {
    const { context, page, errors } = await open({
      over: {
        list_servers: [HOME, WORK],
        list_friends: [zed],
        list_members: (args) => (args.namespaceId === 'ns-home' ? [{ nodeId: 'node-zed', accountId: 'acc-zed', username: 'zed', role: 'member' }] : []),
        join_discovered_server: { error: 'nobody holding it is online' },
        invite_friend: (args) => ({ id: 'inv1', channelId: 'acc-zed', authorNodeId: 'node-me', timestampMs: 5, text: null, kind: 'invite', invite: args.namespaceId }),
      },
    });
    try {
      const row = await people(page);
      await row.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Profile' }).click();
      const dialog = page.getByRole('dialog', { name: 'zed' });
      await dialog.getByText('Zed Ray').waitFor();
      await dialog.getByText('Offline', { exact: true }).waitFor();
      // Home has them already; Work does not.
      const invite = dialog.getByRole('region', { name: 'Invite them to a server' });
      await invite.getByText('Work').waitFor();
      assert.equal(await invite.getByText('Home').count(), 0);
      await invite.getByRole('button', { name: 'Invite' }).click();
      await invite.getByRole('button', { name: 'Invited' }).waitFor();
      assert.deepEqual(await calls(page, 'invite_friend'), [{ namespaceId: 'ns-work', accountId: 'acc-zed' }]);

      await dialog.getByRole('button', { name: 'Join' }).click();
      await dialog.getByText('nobody holding it is online').waitFor();
      assert.deepEqual(await calls(page, 'join_discovered_server'), [{ namespaceId: 'ns-club' }]);

      await dialog.getByRole('button', { name: 'Open' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await calls(page, 'join_discovered_server')).length, 1, 'opening a server the user has joins nothing');
      await page.getByRole('heading', { name: 'general' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('unfriending: a refusal keeps the dialog; then the friend and their open conversation go', async () => {
    const { context, page } = await open({ over: { list_friends: [zed], list_direct_messages: [], remove_friend: { error: 'the card is locked' } } });
    try {
      const row = await people(page);
      await row.click();
      await page.getByRole('region', { name: 'Conversation with zed' }).waitFor();
      await row.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Unfriend…' }).click();
      const confirm = page.getByRole('alertdialog', { name: 'Unfriend zed?' });
      await confirm.getByRole('button', { name: 'Unfriend' }).click();
      await confirm.getByText('the card is locked').waitFor();
      await setAnswer(page, 'remove_friend', null);
      await confirm.getByRole('button', { name: 'Unfriend' }).click();
      await confirm.waitFor({ state: 'detached' });
      await row.waitFor({ state: 'detached' });
      await page.getByText('Pick somebody, or see what there is to find').waitFor();
      assert.deepEqual(await calls(page, 'remove_friend'), [{ accountId: 'acc-zed' }, { accountId: 'acc-zed' }]);
    } finally {
      await context.close();
    }
  });
});

describe('account', () => {
  const profile = async (over = {}) => {
    const opened = await open({ query: '?window=friends', over: { list_friends: [], get_status: 'online', get_peer_volumes: {}, ...over } });
    await opened.page.getByRole('button', { name: 'Edit your profile' }).click();
    return { ...opened, dialog: opened.page.getByRole('dialog', { name: 'Your profile' }) };
  };
  const offer = (online) => ({ ticket: 'quor-pair:abc', expiresAt: Date.parse('2026-12-01T12:30:00Z'), online });

  test('on a phone the scan button reads with the camera: leaving the link cancels the scan, a read code asks for the confirmation, a refused camera in a restore says to type the words', async () => {
    const scanner = (cmd) => `plugin:barcode-scanner|${cmd}`;
    const { context, page, dialog, errors } = await profile({
      platform: 'android-aarch64',
      [scanner('check_permissions')]: { camera: 'granted' },
      [scanner('request_permissions')]: { camera: 'denied' },
      [scanner('cancel')]: null,
      // A scan that waits for the user until it is cancelled.
      [scanner('scan')]: () => new Promise(() => {}),
    });
    try {
      const account = dialog.getByLabel('Your account');
      await dialog.getByRole('button', { name: 'Link an existing account' }).click();
      await dialog.getByRole('button', { name: 'Scan a code' }).click();
      await dialog.getByRole('button', { name: 'Scanning…' }).waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Scanning…' }).isDisabled(), true);
      await account.getByRole('button', { name: 'Cancel' }).click();
      await page.waitForFunction((c) => window.__QUOR_FAKE__.callsOf(c).length === 1, scanner('cancel'));

      await setAnswer(page, scanner('scan'), { content: 'quor-pair:xyz', format: 'QR_CODE' });
      await dialog.getByRole('button', { name: 'Link an existing account' }).click();
      await dialog.getByRole('button', { name: 'Scan a code' }).click();
      await dialog.getByText('This replaces the account on this device.').waitFor();
      assert.deepEqual(await calls(page, 'redeem_pairing'), [], 'nothing is redeemed before the confirmation');
      await account.getByRole('button', { name: 'Cancel' }).first().click();
      assert.equal(await dialog.getByRole('textbox', { name: 'Pairing code' }).inputValue(), 'quor-pair:xyz');

      await account.getByRole('button', { name: 'Cancel' }).click();
      await setAnswer(page, scanner('check_permissions'), { camera: 'prompt' });
      await dialog.getByRole('button', { name: 'Restore from a phrase' }).click();
      await dialog.getByRole('button', { name: 'Scan a code' }).click();
      await dialog.getByText('Quor needs the camera to read a code. You can still type the words.').waitFor();
      assert.equal((await calls(page, scanner('cancel'))).length, 1, 'a finished scan is not cancelled');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('an offline offer warns and offers "Try again" with its QR code; a lifetime chosen after the offer ended starts a new one; a code that cannot be withdrawn stays in view', async () => {
    const { context, page, dialog } = await profile({
      start_pairing: offer(false),
      set_pairing_lifetime: null,
      stop_pairing: { error: 'the pairing listener is not answering' },
    });
    try {
      await dialog.getByRole('button', { name: 'Add another device' }).click();
      await dialog.getByText('This device has not reached the network', { exact: false }).waitFor();
      await dialog.getByRole('img', { name: 'Pairing code as a QR code' }).waitFor();
      await dialog.getByRole('button', { name: 'Try again' }).click();
      assert.deepEqual(await calls(page, 'start_pairing'), [{ minutes: 30 }, { minutes: 30 }]);

      await setAnswer(page, 'start_pairing', offer(true));
      await dialog.getByLabel('Code lasts').selectOption('60');
      await dialog.getByRole('button', { name: 'Try again' }).waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'set_pairing_lifetime'), [{ minutes: 60 }]);
      assert.deepEqual((await calls(page, 'start_pairing')).at(-1), { minutes: 60 });
      assert.equal(await page.evaluate(() => localStorage.getItem('quor.pairing.minutes')), '60');

      await dialog.getByRole('button', { name: 'Cancel this code' }).click();
      await dialog.getByText('the pairing listener is not answering').waitFor();
      await dialog.getByRole('img', { name: 'Pairing code as a QR code' }).waitFor();
      await setAnswer(page, 'stop_pairing', null);
      await dialog.getByRole('button', { name: 'Cancel this code' }).click();
      await dialog.getByRole('button', { name: 'Add another device' }).waitFor();
      assert.equal(await dialog.locator('.error').count(), 0);
    } finally {
      await context.close();
    }
  });

  test('linking: the confirmation tells what stays; a failed redeem keeps the code and clears the digits', async () => {
    const { context, page, dialog } = await profile({
      redeem_pairing: () => {
        window.__QUOR_FAKE__.fire('pairing-code', '482913');
        return new Promise((_, reject) => (window.__refuseRedeem = reject));
      },
    });
    try {
      await dialog.getByRole('button', { name: 'Link an existing account' }).click();
      await dialog.getByRole('textbox', { name: 'Pairing code' }).fill('  quor-pair:xyz ');
      await dialog.getByRole('button', { name: 'Pair' }).click();
      await dialog.getByText("Bring this device's 1 server across to the new account.").waitFor();
      await dialog
        .getByText('Left off, this device leaves that server and ends up with exactly what the account you are linking to has.', { exact: false })
        .waitFor();
      await dialog.getByRole('checkbox').check();
      await dialog.getByText('In the server this device is in, you appear as the new account', { exact: false }).waitFor();
      await dialog.getByRole('button', { name: 'Replace and bring mine' }).click();
      await dialog.getByLabel('Confirmation code').getByText('482913').waitFor();
      await page.evaluate(() => window.__refuseRedeem('the other device said no'));
      await dialog.getByText('the other device said no').waitFor();
      assert.equal(await dialog.getByLabel('Confirmation code').count(), 0);
      assert.equal(await dialog.getByRole('textbox', { name: 'Pairing code' }).inputValue(), '  quor-pair:xyz ');
      assert.deepEqual(await calls(page, 'redeem_pairing'), [{ ticket: 'quor-pair:xyz', carryOver: true }]);
    } finally {
      await context.close();
    }
  });
});

describe('conversation and calls', () => {
  const zed = { accountId: 'acc-zed', devices: ['node-zed'], username: 'zed', status: 'online', online: true, servers: [] };
  const TOPIC = 'ns-call-zed';
  /** Live rooms per namespace come from window.__rooms, which a test may change. */
  const callAnswers = (over = {}) => ({
    list_friends: [zed],
    list_direct_messages: [],
    list_dm_reactions: [],
    dm_call_channel: 'ns-call-zed',
    list_live_channels: (args) => (window.__rooms || {})[args.namespaceId] || [],
    list_voice_participants: [],
    current_voice_channel: null,
    get_peer_volumes: {},
    refresh_peer_volumes: null,
    start_live_channel: [{ nodeId: 'node-me', speaking: false, muted: false, camera: false, screen: false }],
    prepare_camera_permission: null,
    start_video: null,
    stop_video: null,
    leave_voice: null,
    ...over,
  });
  const setRooms = (page, rooms) => page.evaluate((r) => (window.__rooms = r), rooms);
  /** Counts the tones the page starts: the ringing is made of them. */
  const countTones = (page) =>
    page.addInitScript(() => {
      window.__tones = 0;
      const start = OscillatorNode.prototype.start;
      OscillatorNode.prototype.start = function (...args) {
        window.__tones += 1;
        return start.apply(this, args);
      };
    });
  const tones = (page) => page.evaluate(() => window.__tones);
  const conversation = async (page) => {
    await page.getByRole('button', { name: 'Friends', exact: true }).click();
    await page.getByRole('navigation', { name: 'Servers and people' }).locator('button.friend', { hasText: 'zed' }).click();
    return page.getByRole('region', { name: 'Conversation with zed' });
  };

  test('a friend going offline disables the three call buttons with the offline labels at once', async () => {
    const { context, page } = await open({ over: callAnswers() });
    try {
      const view = await conversation(page);
      for (const label of ['Call zed', 'Video call zed', 'Share your screen with zed']) {
        assert.equal(await view.getByRole('button', { name: label, exact: true }).isEnabled(), true);
      }
      await fire(page, 'friend-updated', { friend: { ...zed, online: false } });
      for (const label of ['Call zed — offline', 'Video call zed — offline', 'Share your screen with zed — offline']) {
        const button = view.getByRole('button', { name: label, exact: true });
        assert.equal(await button.isDisabled(), true);
        assert.equal(await button.getAttribute('title'), 'zed is offline');
      }
    } finally {
      await context.close();
    }
  });

  test('a video call starts the room, then the camera; a room that fails leaves the camera alone', async () => {
    const { context, page } = await open({ over: callAnswers({ start_live_channel: { error: 'no relay answered' } }) });
    try {
      const view = await conversation(page);
      await view.getByRole('button', { name: 'Video call zed', exact: true }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('start_live_channel').length === 1);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal((await calls(page, 'start_video')).length, 0);

      await setAnswer(page, 'start_live_channel', [{ nodeId: 'node-me', speaking: false, muted: false, camera: false, screen: false }]);
      await setAnswer(page, 'current_voice_channel', [TOPIC, 'room-1', false]);
      await setRooms(page, { [TOPIC]: [{ id: 'room-1', name: 'Call with zed', host: 'acc-me', participants: ['acc-me'] }] });
      await view.getByRole('button', { name: 'Video call zed', exact: true }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('start_video').length === 1);
      const order = await page.evaluate(() => window.__QUOR_FAKE__.calls.map((c) => c.cmd).filter((c) => c === 'start_live_channel' || c === 'start_video'));
      assert.deepEqual(order, ['start_live_channel', 'start_live_channel', 'start_video']);
      assert.deepEqual((await calls(page, 'start_live_channel'))[1], { namespaceId: TOPIC, name: 'Call with zed' });
    } finally {
      await context.close();
    }
  });

  test('a screen call asks for the display inside the click, before the room starts, and lets it go when the room does not start', async () => {
    const { context, page } = await open({
      over: callAnswers({ start_live_channel: { error: 'no relay answered' } }),
      init: (p) =>
        p.addInitScript(() => {
          navigator.mediaDevices.getDisplayMedia = async () => {
            window.__askedBefore = window.__QUOR_FAKE__.callsOf('start_live_channel').length;
            const canvas = document.createElement('canvas');
            window.__display = canvas.captureStream(1);
            return window.__display;
          };
        }),
    });
    try {
      const view = await conversation(page);
      await view.getByRole('button', { name: 'Share your screen with zed', exact: true }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('start_live_channel').length === 1);
      await page.waitForFunction(() => window.__display?.getTracks().every((t) => t.readyState === 'ended'));
      assert.equal(await page.evaluate(() => window.__askedBefore), 0, 'the display was asked for before the room');
      assert.equal((await calls(page, 'start_screen_share')).length, 0);
    } finally {
      await context.close();
    }
  });

  test('alone in the room the bar reads "Calling zed…" and rings until the friend joins; a left call does not ring again', async () => {
    const { context, page } = await open({
      clock: true,
      over: callAnswers(),
      init: countTones,
    });
    try {
      await setRooms(page, { [TOPIC]: [{ id: 'room-1', name: 'Call with zed', host: 'acc-me', participants: ['acc-me'] }] });
      const view = await conversation(page);
      await fire(page, 'voice-state-changed', { namespaceId: TOPIC, channelId: 'room-1', muted: false });
      await fire(page, 'presence-changed', TOPIC);
      await view.getByText('Calling zed…').waitFor();
      const first = await tones(page);
      assert.ok(first > 0, 'the ringing starts');
      await page.clock.runFor(2000);
      assert.ok((await tones(page)) > first, 'and goes on');

      await setRooms(page, { [TOPIC]: [{ id: 'room-1', name: 'Call with zed', host: 'acc-me', participants: ['acc-me', 'acc-zed'] }] });
      await fire(page, 'presence-changed', TOPIC);
      await view.getByText('Calling zed…').waitFor({ state: 'detached' });
      const joined = await tones(page);
      await page.clock.runFor(4000);
      assert.equal(await tones(page), joined, 'the ringing stopped when the friend came');

      // The friend keeps the room going after the user leaves: it does not ring for the user.
      await setRooms(page, { [TOPIC]: [{ id: 'room-1', name: 'Call with zed', host: 'acc-zed', participants: ['acc-zed'] }] });
      await fire(page, 'voice-state-changed', { namespaceId: null, channelId: null, muted: false });
      await fire(page, 'presence-changed', TOPIC);
      await page.clock.runFor(4000);
      assert.equal(await page.getByRole('alertdialog', { name: 'zed is calling' }).count(), 0);
      assert.equal(await tones(page), joined);
    } finally {
      await context.close();
    }
  });

  test('answering while in a server room asks first; "Stay where I am" keeps ringing; "Leave and answer" moves the call', async () => {
    const { context, page } = await open({
      clock: true,
      over: callAnswers({ join_voice: [] }),
      init: countTones,
    });
    try {
      await setRooms(page, {
        'ns-home': [{ id: 'voice-1', name: 'Hangout', host: 'acc-me', participants: ['acc-me'] }],
        [TOPIC]: [{ id: 'room-z', name: 'Call with me', host: 'acc-zed', participants: ['acc-zed'] }],
      });
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      // Friends' call rooms are asked for after the window's first frame,
      // which a held clock gives only when moved, once the prompt that asks
      // has arrived.
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return (await calls(page, 'dm_call_channel')).length;
        },
        (n) => n === 1,
      );
      await fire(page, 'voice-state-changed', { namespaceId: 'ns-home', channelId: 'voice-1', muted: false });
      await fire(page, 'presence-changed', 'ns-home');
      await fire(page, 'presence-changed', TOPIC);
      const prompt = page.getByRole('alertdialog', { name: 'zed is calling' });
      await prompt.getByRole('button', { name: 'Answer' }).click();
      const conflict = page.getByRole('alertdialog', { name: 'You are already on a call' });
      await conflict.getByText('You are in Hangout, and you can only be in one at a time', { exact: false }).waitFor();
      await conflict.getByRole('button', { name: 'Stay where I am' }).click();
      await prompt.waitFor();
      const before = await tones(page);
      await page.clock.runFor(2000);
      assert.ok((await tones(page)) > before, 'still ringing');
      assert.equal((await calls(page, 'leave_voice')).length, 0);

      await prompt.getByRole('button', { name: 'Answer' }).click();
      await conflict.getByRole('button', { name: 'Leave and answer' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('join_voice').length === 1);
      assert.deepEqual(await calls(page, 'join_voice'), [{ namespaceId: TOPIC, channelId: 'room-z', takeOver: false }]);
      assert.equal((await calls(page, 'leave_voice')).length, 1);
      await page.getByRole('region', { name: 'Conversation with zed' }).waitFor();
    } finally {
      await context.close();
    }
  });

  test('back after an absence, the main window restores the call the native side holds and rings for a friend\'s call that began meanwhile', async () => {
    const { context, page } = await open({
      clock: true,
      over: callAnswers({
        app_resumed: null,
        list_voice_participants: [{ nodeId: 'node-me', speaking: false, muted: true }],
        screen_share_on: false,
        video_on: false,
      }),
    });
    try {
      await page.getByRole('navigation', { name: 'Servers and people' }).waitFor();
      // Friends' call rooms are asked for after the window's first frame,
      // which a held clock gives only when moved, once the prompt that asks
      // has arrived.
      await eventually(
        async () => {
          await page.clock.runFor(100);
          return (await calls(page, 'dm_call_channel')).length;
        },
        (n) => n === 1,
      );
      const away = async (ms) => {
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await page.clock.runFor(ms);
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      };
      const prompt = page.getByRole('alertdialog', { name: 'zed is calling' });
      // Meanwhile, with no event reaching the page: zed called, and this
      // device was put in a call of its own server.
      await setRooms(page, { [TOPIC]: [{ id: 'room-z', name: 'Call with me', host: 'acc-zed', participants: ['acc-zed'] }] });
      await setAnswer(page, 'current_voice_channel', ['ns-home', 'voice-1', true]);
      await away(19_000);
      await page.clock.runFor(100);
      assert.equal(await prompt.count(), 0, 'a short absence refreshes nothing');
      assert.equal(await page.getByRole('button', { name: 'Disconnect from voice' }).count(), 0);

      await away(21_000);
      await prompt.waitFor();
      await page.getByRole('button', { name: 'Disconnect from voice' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Unmute' }).count(), 1);
      assert.deepEqual(await calls(page, 'list_voice_participants'), [{ namespaceId: 'ns-home', channelId: 'voice-1' }]);
      assert.equal((await calls(page, 'app_resumed')).length, 1);
    } finally {
      await context.close();
    }
  });

  test('back after an absence, the window\'s own video goes on as it was: its screen share is not stopped, and no camera opens for one another window sends', async () => {
    const { context, page, errors } = await open({
      over: callAnswers({
        app_resumed: null,
        start_screen_share: null,
        stop_screen_share: null,
        send_video_chunk: null,
        screen_share_on: true,
        video_on: true,
      }),
      init: (p) =>
        p.addInitScript(() => {
          window.__cameras = 0;
          navigator.mediaDevices.getUserMedia = async () => {
            window.__cameras += 1;
            throw new Error('no camera in this test');
          };
          navigator.mediaDevices.getDisplayMedia = async () => {
            const canvas = Object.assign(document.createElement('canvas'), { width: 640, height: 360 });
            const paint = canvas.getContext('2d');
            setInterval(() => {
              paint.fillStyle = `hsl(${Date.now() % 360} 60% 50%)`;
              paint.fillRect(0, 0, 640, 360);
            }, 50);
            return canvas.captureStream(10);
          };
        }),
    });
    try {
      const view = await conversation(page);
      // The view has read the friend's call rooms (none yet) before the call's room exists.
      const share = view.getByRole('button', { name: 'Share your screen with zed', exact: true });
      await share.waitFor();
      await setRooms(page, { [TOPIC]: [{ id: 'room-1', name: 'Call with zed', host: 'acc-me', participants: ['acc-me'] }] });
      await setAnswer(page, 'current_voice_channel', [TOPIC, 'room-1', false]);
      await share.click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_video_chunk').length > 0, null, { timeout: 30_000 });
      const roomLoads = () => page.evaluate((topic) => window.__QUOR_FAKE__.callsOf('list_live_channels').filter((c) => c.args.namespaceId === topic).length, TOPIC);
      const before = await roomLoads();
      // Away for longer than the absence, by the page's clock.
      await page.evaluate(() => {
        window.dispatchEvent(new Event('blur'));
        const now = Date.now;
        Date.now = () => now() + 21_000;
        window.dispatchEvent(new Event('focus'));
      });
      // The friends' call rooms come last in the resume.
      await page.waitForFunction(([topic, n]) => window.__QUOR_FAKE__.callsOf('list_live_channels').filter((c) => c.args.namespaceId === topic).length > n, [TOPIC, before]);
      assert.equal((await calls(page, 'app_resumed')).length, 1);
      assert.equal((await calls(page, 'stop_screen_share')).length, 0);
      assert.equal(await page.evaluate(() => window.__cameras), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a long conversation draws its newest rows first and older ones as the reader scrolls up, holding the view still', async () => {
    const many = Array.from({ length: 400 }, (_, i) => ({
      id: `m${i}`,
      channelId: 'acc-zed',
      authorNodeId: 'node-zed',
      timestampMs: Date.parse('2026-11-30T00:00:00Z') + i * 60_000,
      text: `line ${i}`,
    }));
    const { context, page } = await open({ query: '?window=chat&account=acc-zed', over: callAnswers({ list_direct_messages: many }) });
    try {
      await page.locator('#msg-m399').waitFor();
      assert.equal(await page.locator('#msg-m0').count(), 0, 'the oldest rows wait');
      const list = page.locator('.conversation .message-list');
      for (let i = 0; i < 10 && (await page.locator('#msg-m0').count()) === 0; i++) {
        const shown = page.locator('#msg-m260');
        const top = (await shown.count()) ? (await shown.boundingBox()).y : null;
        await list.evaluate((el) => {
          el.scrollTop = 0;
          el.dispatchEvent(new Event('scroll'));
        });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        if (top !== null && i === 0) assert.ok((await list.evaluate((el) => el.scrollTop)) > 0, 'the older rows went in above the view');
      }
      await page.locator('#msg-m0').waitFor();
    } finally {
      await context.close();
    }
  });

  test("a search of the conversations signs each hit by its writer: the user's own words by the user, in every chat", async () => {
    const hit = (accountId, id, authorNodeId, text) => ({ accountId, message: { id, channelId: accountId, authorNodeId, timestampMs: 1, text } });
    const ann = { ...zed, accountId: 'acc-ann', devices: ['node-ann'], username: 'ann' };
    const hits = [hit('acc-zed', 'z1', 'node-me', 'ahoy zed'), hit('acc-zed', 'z2', 'node-zed', 'ahoy back'), hit('acc-ann', 'a1', 'node-ann', 'ahoy from ann')];
    const { context, page } = await open({
      query: '?window=chat&account=acc-zed',
      over: callAnswers({ list_friends: [zed, ann], search_direct_messages: hits }),
    });
    try {
      const conversation = page.getByRole('region', { name: 'Conversation with zed' });
      await conversation.getByRole('button', { name: 'Search this conversation' }).click();
      await page.getByPlaceholder('Search this conversation').fill('ahoy');
      await page.getByPlaceholder('Search this conversation').press('Enter');
      await page.locator('.hit').nth(2).waitFor();
      const heads = await page.locator('.hit-head').evaluateAll((all) => all.map((h) => [...h.children].slice(0, 2).map((c) => c.textContent.trim())));
      assert.deepEqual(heads, [
        ['me', 'zed'],
        ['zed', 'zed'],
        ['ann', 'ann'],
      ]);
    } finally {
      await context.close();
    }
  });

  test('a removed friendship turns the open chat window into "That friendship is no longer here."', async () => {
    const { context, page } = await open({ query: '?window=chat&account=acc-zed', over: callAnswers() });
    try {
      await page.getByRole('region', { name: 'Conversation with zed' }).waitFor();
      await fire(page, 'friend-removed', { accountId: 'acc-zed' });
      await page.getByText('That friendship is no longer here.').waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('rooms in the column', () => {
  const lounge = { id: 'ch-lounge', name: 'lounge', kind: 'voice', position: 1 };
  const stage = { id: 'ch-stage', name: 'stage', kind: 'voice', position: 2 };
  const room = (id, participants, host = 'acc-ann') => ({ id, name: '', host, participants, devices: participants.map((a) => ({ accountId: a, nodeId: `node-${a.slice(4)}` })) });
  const member = (name) => ({ accountId: `acc-${name}`, nodeId: `node-${name}`, devices: [`node-${name}`], username: name, role: 'member' });

  test('a room with people shows them and "Join"; Join leaves the selection alone, a double-click selects and joins; the room the user is in reads "You are in here"', async () => {
    const { context, page, errors } = await open({
      over: {
        list_channels: [{ id: 'ch-general', name: 'general', kind: 'text', position: 0 }, lounge, stage],
        list_members: [member('ann'), member('bob')],
        // A live room that is not a voice channel shows under its host's name; a voice channel's own room once.
        list_live_channels: [room('ch-lounge', ['acc-ann', 'acc-bob']), room('live-x', ['acc-bob'], 'acc-bob')],
        join_voice: [{ nodeId: 'node-me', muted: false, speaking: false }],
        list_voice_participants: [],
        current_voice_channel: null,
      },
    });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      const block = (name) => nav.locator('li.room-block', { has: page.locator('.name', { hasText: name }) });
      await block('lounge').getByRole('button', { name: 'Join' }).waitFor();
      assert.equal(await nav.locator('li.room-block').count(), 3);
      assert.equal(await block('lounge').locator('.room-people li').count(), 2);
      assert.equal(await block('lounge').locator('.live-mark').innerText(), 'Live');
      assert.equal(await block("bob's live channel").getByRole('button', { name: 'Join' }).getAttribute('title'), "Join bob's live channel");
      // An empty room: no people, no Join.
      assert.equal(await block('stage').getByRole('button', { name: 'Join' }).count(), 0);
      assert.equal(await block('stage').locator('.room').getAttribute('title'), 'Double-click to join');

      await block('lounge').getByRole('button', { name: 'Join' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('join_voice').length === 1);
      assert.deepEqual(await calls(page, 'join_voice'), [{ namespaceId: 'ns-home', channelId: 'ch-lounge', takeOver: false }]);
      await block('lounge').getByRole('button', { name: 'Join' }).waitFor({ state: 'detached' });
      assert.equal(await block('lounge').locator('.room').getAttribute('title'), 'You are in here');
      assert.equal(await block('lounge').locator('.live-mark').count(), 0);
      // Joining selected nothing: the text channel is still the current one.
      assert.equal(await nav.locator('button.channel.active .name').innerText(), 'general');

      // A double-click on the room the user is in selects it and joins nothing more.
      await block('lounge').locator('.room').dblclick();
      await nav.locator('button.room.active', { hasText: 'lounge' }).waitFor();
      assert.equal((await calls(page, 'join_voice')).length, 1);
      // Another room: selected and joined.
      await block('stage').locator('.room').dblclick();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('join_voice').length === 2);
      assert.deepEqual((await calls(page, 'join_voice'))[1], { namespaceId: 'ns-home', channelId: 'ch-stage', takeOver: false });
      await nav.locator('button.room.active', { hasText: 'stage' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

test('a live room on screen that closes with its last person gives way to the last text channel when presence changes', async () => {
  const room = { id: 'live-x', name: '', host: 'acc-ann', participants: ['acc-ann'], devices: [{ accountId: 'acc-ann', nodeId: 'node-ann' }] };
  const { context, page, errors } = await open({
    over: {
      list_members: [{ accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann', role: 'member' }],
      list_live_channels: [room],
      list_voice_participants: [],
      current_voice_channel: null,
    },
  });
  try {
    const nav = page.getByRole('navigation', { name: 'Servers and people' });
    await nav.locator('button.room', { hasText: "ann's live channel" }).click();
    await page.locator('.channel-view .voice-room').waitFor();
    await setAnswer(page, 'list_live_channels', []);
    await fire(page, 'presence-changed', 'ns-home');
    await page.getByRole('heading', { name: 'general' }).waitFor();
    await page.getByRole('textbox', { name: /general/ }).waitFor();
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

describe('a server without channels', () => {
  test('its owner is told there are none and offered "Create a channel", which makes the first and opens it', async () => {
    const { context, page, errors } = await open({
      over: {
        list_channels: [],
        create_channel: (args) => ({ id: 'ch-first', name: args.name, kind: 'text', position: 0 }),
      },
    });
    try {
      await page.getByRole('heading', { name: 'No channels here yet' }).waitFor();
      assert.equal(await page.getByText('Select a channel to start chatting').count(), 0);
      await page.getByText('Make a channel for people to talk in, then invite them to it.').waitFor();
      await page.locator('.channel-view').getByRole('button', { name: 'Create a channel' }).click();
      await page.getByRole('dialog', { name: 'Create a channel' }).getByRole('textbox', { name: 'Channel name' }).fill('talk');
      await page.getByRole('dialog', { name: 'Create a channel' }).getByRole('button', { name: 'Create channel' }).click();
      await page.getByRole('heading', { name: 'talk' }).waitFor();
      await page.getByText('No messages yet. Say hello.').waitFor();
      assert.equal((await calls(page, 'create_channel'))[0].name, 'talk');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a member who is not the owner is told the owner makes them, with nothing to press', async () => {
    const { context, page } = await open({
      over: { list_servers: [{ ...HOME, ownerNodeId: 'node-ann', ownerAccount: 'acc-ann' }], list_channels: [] },
    });
    try {
      await page.getByRole('heading', { name: 'No channels here yet' }).waitFor();
      await page.getByText('The owner of this server has not made a channel yet. What they make shows up here.').waitFor();
      assert.equal(await page.locator('.channel-view').getByRole('button').count(), 0);
    } finally {
      await context.close();
    }
  });
});

describe('servers to find', () => {
  const CLUB = { namespaceId: 'ns-club', name: 'Club', ownerNodeId: 'node-ann', ownerAccount: 'acc-ann', createdAt: 5 };
  const found = [
    { namespaceId: 'ns-club', name: 'Club', iconHash: null, iconMime: null, through: ['ann'], throughFriends: true },
    { namespaceId: 'ns-far', name: 'Far', iconHash: null, iconMime: null, through: ['ann', 'bob', 'cid', 'dee'], throughFriends: false },
  ];

  test('the page lists what friends publish and through whom; the friends-of-friends switch is saved; a refused join says why, a join opens the server', async () => {
    const { context, page, errors } = await open({
      over: {
        list_friends: [{ accountId: 'acc-ann', devices: ['node-ann'], username: 'ann' }],
        discover_servers: found,
        set_friends_of_friends: null,
        join_discovered_server: { error: 'nobody holding it is online' },
      },
    });
    try {
      await page.getByRole('button', { name: 'Friends', exact: true }).click();
      await page.getByRole('button', { name: /Servers to find/ }).click();
      const discover = page.getByRole('region', { name: 'Servers to find' });
      await discover.getByText('Club', { exact: true }).waitFor();
      assert.deepEqual(await discover.locator('li .through').allInnerTexts(), [
        'ann is in this',
        'ann, bob and 2 more are in this — through a friend of a friend',
      ]);
      const toggle = discover.getByRole('switch', { name: /Let friends of my friends see me/ });
      assert.equal(await toggle.getAttribute('aria-checked'), 'true');
      await toggle.click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('set_friends_of_friends').length === 1);
      assert.deepEqual(await calls(page, 'set_friends_of_friends'), [{ allowed: false }]);

      const club = discover.locator('li', { hasText: 'Club' });
      await club.getByRole('button', { name: 'Join' }).click();
      await discover.getByText('nobody holding it is online').waitFor();

      await setAnswer(page, 'join_discovered_server', CLUB);
      await setAnswer(page, 'list_servers', [HOME, CLUB]);
      await club.getByRole('button', { name: 'Join' }).click();
      await page.getByRole('button', { name: /^Club, / }).and(page.locator('[aria-current=true]')).waitFor();
      await page.getByRole('heading', { name: 'general' }).waitFor();
      assert.deepEqual((await calls(page, 'join_discovered_server')).at(-1), { namespaceId: 'ns-club' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('channel dialogs', () => {
  const RANDOM = { id: 'ch-random', name: 'random', kind: 'text', position: 1 };

  test('the main window fetches no dialog and no conversation before one opens; a dialog opened later shows', async () => {
    const { context, page, errors } = await open();
    try {
      await page.getByRole('heading', { name: 'general' }).waitFor();
      // What the window fetches after its first frame is in by then: the composer and the prompts.
      await page.locator('.channel-view textarea').waitFor();
      await page.waitForFunction(() => window.__QUOR_FAKE__.listenerCount('pairing-requested') > 0);
      const fetched = () => page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name.replace(/^.*\/assets\//, '')));
      const onDemand =
        /^(AddFriendDialog|UnfriendDialog|AddServerDialog|CreateChannelDialog|InviteDialog|LeaveServerDialog|RemoveChannelDialog|ServerSettingsDialog|DirectConversation|DiscoverServers|VoiceRoom)-[\w-]+\.js$/;
      assert.deepEqual((await fetched()).filter((name) => onDemand.test(name)), []);

      await page.getByRole('button', { name: 'Create a channel' }).click();
      await page.getByRole('dialog', { name: 'Create a channel' }).getByRole('textbox', { name: 'Channel name' }).waitFor();
      assert.ok((await fetched()).some((name) => /^CreateChannelDialog-[\w-]+\.js$/.test(name)), 'fetched once opened');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('"Create a channel" makes an open one without the history choice; a refusal stays in the dialog', async () => {
    const { context, page, errors } = await open({ over: { create_channel: { error: 'that name is taken' } } });
    try {
      await page.getByRole('button', { name: 'Create a channel' }).click();
      const dialog = page.getByRole('dialog', { name: 'Create a channel' });
      await dialog.getByRole('textbox', { name: 'Channel name' }).fill('  news ');
      const history = dialog.getByRole('checkbox', { name: /Let new members read what came before/ });
      assert.equal(await history.isChecked(), true);
      await dialog.getByRole('checkbox', { name: /Open channel/ }).check();
      assert.equal(await history.count(), 0, 'an open channel has no history to hold back');
      await dialog.getByRole('button', { name: 'Create channel' }).click();
      await dialog.getByText('that name is taken').waitFor();

      await setAnswer(page, 'create_channel', { id: 'ch-news', name: 'news', kind: 'text', position: 1, private: false });
      await dialog.getByRole('button', { name: 'Create channel' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('heading', { name: 'news' }).waitFor();
      assert.deepEqual((await calls(page, 'create_channel')).at(-1), { namespaceId: 'ns-home', name: 'news', kind: 'text', private: false, shareHistory: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('removing a channel asks first and says what it does not do; a refusal keeps the dialog; once removed the first channel left opens', async () => {
    const { context, page, errors } = await open({
      over: { list_channels: [{ id: 'ch-general', name: 'general', kind: 'text', position: 0 }, RANDOM], delete_channel: { error: 'not now' } },
    });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      await page.getByRole('heading', { name: 'general' }).waitFor();
      await nav.locator('button.channel', { hasText: 'general' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Remove channel…' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Remove general?' });
      await dialog.getByText('There is no undo.').waitFor();
      assert.match(await dialog.innerText(), /Removing a channel is putting it away, not erasing a conversation\./);
      await dialog.getByRole('button', { name: 'Remove' }).click();
      await dialog.getByText('not now').waitFor();

      await setAnswer(page, 'delete_channel', null);
      await setAnswer(page, 'list_channels', [RANDOM]);
      await dialog.getByRole('button', { name: 'Remove' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('heading', { name: 'random' }).waitFor();
      assert.deepEqual((await calls(page, 'delete_channel')).at(-1), { namespaceId: 'ns-home', channelId: 'ch-general' });
      assert.equal(await nav.locator('button.channel', { hasText: 'general' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('server crests', () => {
  const TWO = { namespaceId: 'ns-two', name: 'Two', ownerNodeId: 'node-ann', ownerAccount: 'acc-ann', createdAt: 2 };

  test('sixty servers: the gutter draws the crests it shows with their icons, scrolling it draws the rest, and the last one opens its server', async () => {
    const servers = Array.from({ length: 60 }, (_, i) => ({ ...HOME, namespaceId: `ns-${i}`, name: `Server ${i}`, createdAt: 1 + i, iconHash: `icon-${i}` }));
    const icon = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const { context, page, errors } = await open({ over: { list_servers: servers, get_avatar_data_url: icon } });
    try {
      await page.getByRole('heading', { name: 'general' }).waitFor();
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      const crests = nav.locator('.crests .crest');
      await nav.getByRole('button', { name: /^Server 0, / }).waitFor();
      const drawn = await crests.count();
      assert.ok(drawn < 60, `${drawn} of 60 drawn before any scroll`);
      // Only the icons of the crests drawn are asked for, each once.
      await eventually(() => nav.locator('.crests .crest img').count(), (n) => n === drawn);
      const asked = async () => (await calls(page, 'get_avatar_data_url')).map((a) => a.hash).sort();
      const drawnIcons = Array.from({ length: drawn }, (_, i) => `icon-${i}`).sort();
      assert.deepEqual(await asked(), drawnIcons);

      const gutter = nav.locator('.gutter');
      const scrolled = async () => {
        await gutter.evaluate((element) => (element.scrollTop = element.scrollHeight));
        return crests.count();
      };
      await eventually(scrolled, (n) => n === 60, { timeoutMs: 10_000 });
      await eventually(asked, (hashes) => hashes.length === 60);
      assert.deepEqual(await asked(), servers.map((s) => s.iconHash).sort());
      const last = nav.getByRole('button', { name: /^Server 59, / });
      await last.click();
      await eventually(() => last.getAttribute('aria-current'), (current) => current === 'true');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('resting on a crest for 350 ms shows its peek: what waits there, who is live and whether it syncs; leaving hides it', async () => {
    const { context, page, errors } = await open({
      clock: true,
      over: {
        list_servers: [HOME, TWO],
        // Runs in the page: closes over nothing.
        list_live_channels: (args) =>
          args.namespaceId !== 'ns-two'
            ? []
            : [['a', ['acc-ann']], ['b', ['acc-ann', 'acc-bob']], ['c', ['acc-bob']], ['d', []]].map(([id, people]) => ({ id, name: `room ${id}`, host: 'acc-ann', participants: people, devices: [] })),
      },
    });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      await page.getByRole('heading', { name: 'general' }).waitFor();
      const message = (id, mentions) => ({ id, channelId: 'ch-two', authorNodeId: 'node-ann', timestampMs: Date.parse('2026-12-01T12:00:00Z'), text: 'hi @me', mentions });
      await fire(page, 'message-received', { namespaceId: 'ns-two', channelId: 'ch-two', message: message('t1', [{ accountId: 'acc-me', name: 'me' }]) });
      await fire(page, 'message-received', { namespaceId: 'ns-two', channelId: 'ch-two', message: message('t2', []) });
      await fire(page, 'presence-changed', 'ns-two');
      await page.clock.runFor(10);
      const peek = page.getByRole('tooltip');
      const fact = (text) => peek.locator('.fact', { hasText: text });

      await nav.getByRole('button', { name: /^Two, / }).hover();
      await page.clock.runFor(300);
      assert.equal(await peek.count(), 0, 'nothing shows before 350 ms');
      await page.clock.runFor(100);
      await peek.waitFor();
      assert.equal(await peek.locator('strong').innerText(), 'Two');
      assert.equal((await peek.locator('.fact').first().innerText()).replace(/\s+/g, ' '), '1 mention or reply for you and 1 more unread');
      assert.equal(await peek.locator('.live-room').count(), 2);
      assert.equal(await fact('1 in room a').count(), 1);
      assert.equal(await fact('2 in room b').count(), 1);
      assert.equal(await fact('and 1 more live').count(), 1);
      assert.equal((await peek.locator('.fact').last().innerText()).replace(/\s+/g, ' '), 'Not syncing right now No peers connected');
      // Beside the crest, its pointer at the crest's middle.
      const crest = await nav.getByRole('button', { name: /^Two, / }).boundingBox();
      const card = await peek.boundingBox();
      assert.equal(Math.round(card.x), Math.round(crest.x + crest.width + 10));

      await page.mouse.move(600, 400);
      await peek.waitFor({ state: 'detached' });
      // The current server, with nothing waiting.
      await nav.getByRole('button', { name: /^Home, / }).hover();
      await page.clock.runFor(400);
      await fact('All caught up').waitFor();
      await nav.getByRole('button', { name: /^Home, / }).click();
      await peek.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a private channel whose key was never given carries the crossed key; an open one the globe; a readable private one nothing', async () => {
    const { context, page } = await open({
      over: {
        list_channels: [
          { id: 'ch-general', name: 'general', kind: 'text', position: 0, private: true, readable: true },
          { id: 'ch-secret', name: 'secret', kind: 'text', position: 1, private: true, readable: false },
          { id: 'ch-open', name: 'open', kind: 'text', position: 2, private: false, readable: true },
        ],
      },
    });
    try {
      const nav = page.getByRole('navigation', { name: 'Servers and people' });
      await nav.getByRole('button', { name: /secret/ }).waitFor();
      const marks = await nav.locator('button.channel').evaluateAll((rows) =>
        rows.map((row) => [row.querySelector('.name').textContent, [...row.querySelectorAll('[title]')].map((m) => m.getAttribute('title'))]),
      );
      assert.deepEqual(marks, [
        ['general', []],
        ['secret', ["You have not been given this channel's key"]],
        ['open', ['Open — written in the clear, readable by anyone who has ever held this server']],
      ]);
    } finally {
      await context.close();
    }
  });
});

describe('add a server', () => {
  async function openDialog(over = {}) {
    const opened = await open({ over });
    await opened.page.getByRole('button', { name: 'Add a server' }).click();
    opened.dialog = opened.page.getByRole('dialog', { name: 'Add a server' });
    await opened.dialog.waitFor();
    return opened;
  }

  test('on a VPS, a host code without "quor-host:" keeps "Create" disabled', async () => {
    const { context, dialog } = await openDialog();
    try {
      await dialog.getByLabel('Server name').fill('Club');
      await dialog.getByText('On a VPS').click();
      const create = dialog.getByRole('button', { name: 'Create', exact: true });
      for (const [code, enabled] of [['', false], ['host:abc', false], [' quor-host:abc ', true]]) {
        await dialog.getByLabel('Host code').fill(code);
        assert.equal(await create.isEnabled(), enabled, code);
      }
    } finally {
      await context.close();
    }
  });

  test('a bind that fails leaves the new server selected and says it was not bound', async () => {
    const club = { namespaceId: 'ns-club', name: 'Club', ownerNodeId: 'node-me', createdAt: 2 };
    const { context, page, dialog } = await openDialog({ create_server: club, bind_server_host: { error: 'the host refused the code' } });
    try {
      await dialog.getByLabel('Server name').fill('Club');
      await dialog.getByText('On a VPS').click();
      await dialog.getByLabel('Host code').fill('quor-host:abc');
      await dialog.getByRole('button', { name: 'Create', exact: true }).click();
      await dialog
        .getByText('Created, but not bound to the VPS: the host refused the code. It works peer to peer, and you can bind it later in Server settings → Hosting.')
        .waitFor();
      assert.deepEqual(await calls(page, 'bind_server_host'), [{ namespaceId: 'ns-club', code: 'quor-host:abc' }]);
      assert.equal(await dialog.getByLabel('Server name').inputValue(), '');
      await page.getByRole('button', { name: /^Club, / }).and(page.locator('[aria-current="true"]')).waitFor();
    } finally {
      await context.close();
    }
  });

  test('a join that fails after "asking" shows the stages, "No carrier" with a cross, and the error', async () => {
    const join = () =>
      new Promise((_, reject) => {
        window.__QUOR_FAKE__.fire('join-progress', { stage: 'asking' });
        setTimeout(() => reject('the owner did not answer'), 0);
      });
    const { context, dialog } = await openDialog({ join_server: join });
    try {
      await dialog.getByRole('tab', { name: 'Join with invite' }).click();
      await dialog.getByLabel('Invite').fill('quor-invite:xyz');
      await dialog.getByRole('button', { name: 'Join', exact: true }).click();
      await dialog.locator('.modem.done').waitFor();
      assert.deepEqual(await dialog.locator('.log li').allInnerTexts(), ['✓ Asking to be let in…', '✕ No carrier']);
      assert.equal(await dialog.locator('.reason').innerText(), 'the owner did not answer');
    } finally {
      await context.close();
    }
  });

  test('a code read by the lens joins on the join tab and is ignored on the create tab', async () => {
    const { context, page, dialog } = await openDialog({ join_server: { namespaceId: 'ns-new', name: 'New', ownerNodeId: 'n', createdAt: 3 } });
    try {
      await page.evaluate(() => window.__QUOR_FAKE__.emit('qr-scanned', { content: ' quor-invite:one ' }));
      await page.waitForTimeout(50);
      assert.deepEqual(await calls(page, 'join_server'), []);
      await dialog.getByRole('tab', { name: 'Join with invite' }).click();
      await page.evaluate(() => window.__QUOR_FAKE__.emit('qr-scanned', { content: ' quor-invite:two ' }));
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await calls(page, 'join_server'), [{ ticket: 'quor-invite:two' }]);
      await page.getByRole('button', { name: /^New, / }).and(page.locator('[aria-current="true"]')).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('invite form', () => {
  const TICKET = 'quor-invite:AAAAbbbbCCCCdddd0123456789-the-whole-ticket';
  const over = (server) => ({
    list_servers: [server],
    list_invites: [
      { id: 'inv-old', uses: 1, maxUses: 1, revoked: true, expiresAt: null, role: 'member', approval: 'ask', live: false },
      { id: 'inv-open', uses: 0, maxUses: null, revoked: false, expiresAt: null, role: 'admin', approval: 'automatic', live: true },
    ],
    create_invite: { ticket: TICKET, invite: { expiresAt: 1_900_000_000_000, maxUses: 1 }, online: true },
    share_short_invite: { code: 'K7Q-2XZ', link: 'https://quor.example/i/K7Q-2XZ' },
    admit_account: 'acc-bob-0123456789abcdef',
  });

  async function openInvite(server) {
    const opened = await open({ over: over(server) });
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: built.server.url });
    await opened.page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await opened.page.getByRole('menuitem', { name: 'Invite people…' }).click();
    return { ...opened, dialog: opened.page.getByRole('dialog', { name: 'Invite people' }) };
  }

  test('an invite is made with the chosen terms and handed on as a QR code, as text and as a short link', { skip: zbarMissing() }, async () => {
    const work = mkdtempSync(join(tmpdir(), 'quor-invite-'));
    const { context, page, errors, dialog } = await openInvite(HOME);
    try {
      // The list: a withdrawn invite has no button; one with no limits says so.
      const rows = dialog.locator('ul.invites li');
      await rows.first().waitFor();
      assert.deepEqual(await rows.locator('span').allInnerTexts(), ['1 of 1 used · withdrawn', '0 used, no limit · no expiry · joins as admin · no approval needed']);
      assert.deepEqual(await rows.evaluateAll((items) => items.map((li) => li.querySelectorAll('button').length)), [0, 1]);

      await dialog.getByRole('combobox', { name: 'Expires' }).selectOption({ label: 'In a week' });
      await dialog.getByRole('combobox', { name: 'Good for' }).selectOption({ label: 'Five people' });
      await dialog.getByRole('button', { name: 'Make invite' }).click();
      const code = dialog.getByRole('img', { name: 'Invite as a QR code' });
      await code.waitFor();
      assert.deepEqual(await calls(page, 'create_invite'), [
        { namespaceId: 'ns-home', role: 'member', askFirst: false, expiresInMinutes: 10080, maxUses: 5 },
      ]);
      const shot = join(work, 'invite.png');
      await code.screenshot({ path: shot });
      assert.equal(zbar(shot), TICKET);

      await dialog.getByRole('button', { name: 'Show as text' }).click();
      assert.equal(await dialog.getByRole('textbox', { name: 'Invite' }).inputValue(), TICKET);
      await dialog.getByRole('button', { name: 'Copy invite' }).click();
      await dialog.getByRole('button', { name: 'Copied!' }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), TICKET);

      await dialog.getByRole('button', { name: 'Get a short link' }).click();
      await dialog.getByLabel('Short code').waitFor();
      assert.equal(await dialog.getByLabel('Short code').innerText(), 'K7Q-2XZ');
      assert.deepEqual(await calls(page, 'share_short_invite'), [{ invite: TICKET, expiresAt: 1_900_000_000_000, uses: 1 }]);
      await dialog.getByRole('button', { name: 'Copy short link' }).click();
      await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'https://quor.example/i/K7Q-2XZ');

      // Another invite: the form again, with its last choices.
      await dialog.getByRole('button', { name: 'Make another invite' }).click();
      assert.equal(await dialog.getByRole('combobox', { name: 'Good for' }).locator('option:checked').innerText(), 'Five people');
      // No admit box on a server anyone with an invite may join.
      assert.equal(await dialog.getByRole('textbox', { name: 'Their account code' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      rmSync(work, { recursive: true, force: true });
    }
  });

  test('on a gated server the owner admits an account by its code; a refusal shows its text', async () => {
    const { context, page, dialog } = await openInvite({ ...HOME, gated: true });
    try {
      const field = dialog.getByRole('textbox', { name: 'Their account code' });
      const admit = dialog.getByRole('button', { name: 'Admit' });
      await field.waitFor();
      assert.equal(await admit.isEnabled(), false, 'a blank field admits nobody');
      await field.fill('  quor:id/acc-bob-0123456789abcdef ');
      await dialog.getByRole('combobox', { name: 'Role' }).selectOption('admin');
      await admit.click();
      await dialog.getByText('acc-bob-01… can join as admin').waitFor();
      assert.equal(await field.inputValue(), '');
      assert.deepEqual(await calls(page, 'admit_account'), [{ namespaceId: 'ns-home', accountCode: 'quor:id/acc-bob-0123456789abcdef', role: 'admin' }]);

      await setAnswer(page, 'admit_account', { error: 'that is not an account code' });
      await field.fill('nonsense');
      await admit.click();
      await dialog.getByText('that is not an account code').waitFor();
      assert.equal(await dialog.getByText('can join as').count(), 0);
    } finally {
      await context.close();
    }
  });
});

test('the invite dialog invites a friend into the server; a refusal shows its text', async () => {
  const fred = { accountId: 'acc-fred', devices: ['node-fred'], username: 'fred' };
  const ann = { accountId: 'acc-ann', devices: ['node-ann'], username: 'ann' };
  const refuseAnn = (args) => (args.accountId === 'acc-ann' ? { error: 'not found: friend' } : { id: 'm1', kind: 'invite' });
  const { context, page } = await open({ over: { list_friends: [fred, ann], list_invites: [], invite_friend: refuseAnn } });
  try {
    await page.getByRole('button', { name: /^Home, / }).click();
    await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Invite people…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Invite a friend' }).waitFor();
    await dialog.getByRole('listitem').filter({ hasText: 'fred' }).getByRole('button', { name: 'Invite' }).click();
    await dialog.getByText('Sent fred an invitation.').waitFor();
    await dialog.getByRole('listitem').filter({ hasText: 'ann' }).getByRole('button', { name: 'Invite' }).click();
    await dialog.getByText('not found: friend').waitFor();
    assert.deepEqual(await calls(page, 'invite_friend'), [
      { namespaceId: 'ns-home', accountId: 'acc-fred' },
      { namespaceId: 'ns-home', accountId: 'acc-ann' },
    ]);
  } finally {
    await context.close();
  }
});

test('the owner leaves a peer-to-peer server, never deletes it, and the first remaining server is selected', async () => {
  const other = { namespaceId: 'ns-other', name: 'Other', ownerNodeId: 'node-x', createdAt: 0 };
  const { context, page } = await open({ over: { list_servers: [HOME, other], leave_server: null } });
  try {
    await page.getByRole('button', { name: /^Home, / }).click();
    await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Leave server…' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Leave “Home”?' });
    await confirm.getByText("It's removed from this device only — other members still see you listed.", { exact: false }).waitFor();
    await confirm.getByRole('button', { name: 'Leave server' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'leave_server'), [{ namespaceId: 'ns-home' }]);
    assert.deepEqual(await calls(page, 'delete_server'), []);
    await page.getByRole('button', { name: /^Other, / }).and(page.locator('[aria-current="true"]')).waitFor();
    assert.equal(await page.getByRole('button', { name: /^Home, / }).count(), 0);
  } finally {
    await context.close();
  }
});

test('server settings of an owner: gating on a peer-to-peer server only; the public name set up, published and removed in the words of the kind of server', async () => {
  const cases = [
    { standard: false, hint: "Anyone can find this server as dunkboyz in Join a server and ask to join. You're asked about each person, on whichever of your devices is online." },
    { standard: true, hint: "Anyone can find this server as dunkboyz in Join a server and ask to join. You're asked about each person." },
  ];
  for (const { standard, hint } of cases) {
    const server = { ...HOME, ...(standard ? { instance: 'https://chat.example.org' } : {}) };
    const { context, page, errors } = await open({
      over: {
        list_servers: [server],
        server_is_shared: false,
        server_storage: null,
        server_host_status: null,
        server_public_name: null,
        publish_server_name: (args) => args.name,
        unpublish_server_name: null,
        set_server_gated: (args) => ({ ...window.__QUOR_FAKE__.answers.list_servers[0], gated: args.gated }),
      },
    });
    try {
      await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Server settings…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Server settings' });
      await dialog.getByRole('heading', { name: 'Public name' }).waitFor();
      const gating = dialog.locator('section', { has: page.getByRole('heading', { name: 'Approve who joins' }) });
      if (standard) {
        assert.equal(await gating.count(), 0);
      } else {
        await gating.getByText('Anyone with an invite can join and take part.').waitFor();
        await gating.getByRole('button', { name: 'Turn on' }).click();
        await gating.getByText('Only accounts you have admitted count as members. An invite alone is not enough.').waitFor();
        assert.deepEqual(await calls(page, 'set_server_gated'), [{ namespaceId: 'ns-home', gated: true }]);
        await gating.getByRole('button', { name: 'Turn off' }).waitFor();
      }

      const naming = dialog.locator('section', { has: page.getByRole('heading', { name: 'Public name' }) });
      await naming.getByRole('button', { name: 'Set up' }).click();
      await naming.getByRole('textbox', { name: 'Public name' }).fill('dunkboyz');
      await naming.getByRole('button', { name: 'Publish' }).click();
      await naming.getByText('dunkboyz', { exact: true }).waitFor();
      assert.equal((await naming.locator('p.hint').innerText()).replace(/\s+/g, ' ').trim(), hint);
      await naming.getByRole('button', { name: 'Remove' }).click();
      await naming.getByRole('button', { name: 'Publish' }).waitFor();
      assert.deepEqual(await calls(page, 'unpublish_server_name'), [{ namespaceId: 'ns-home' }]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('handing a server over: the name with a trailing blank enables, another case does not; an admin sees no role buttons', async () => {
  const members = [
    { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', role: 'owner' },
    { accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann', role: 'admin' },
    { accountId: 'acc-bob', nodeId: 'node-bob', devices: ['node-bob'], username: 'bob', role: 'member' },
  ];
  const settings = { server_is_shared: false, list_members: members, transfer_ownership: null };
  const { context, page } = await open({ over: settings });
  try {
    await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Server settings…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Server settings' });
    await dialog.getByText('bob', { exact: true }).waitFor();
    assert.deepEqual(await dialog.locator('.members li .name').allInnerTexts(), ['me (you)', 'ann', 'bob']);
    await dialog.locator('.members li', { hasText: 'bob' }).getByRole('button', { name: 'Make owner' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Make bob the owner of this server?' });
    const field = confirm.getByPlaceholder('Home');
    const handOver = confirm.getByRole('button', { name: 'Hand it over' });
    for (const [typed, enabled] of [['home', false], ['Hom', false], ['Home ', true]]) {
      await field.fill(typed);
      assert.equal(await handOver.isEnabled(), enabled, JSON.stringify(typed));
    }
    await handOver.click();
    await confirm.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'transfer_ownership'), [{ namespaceId: 'ns-home', accountId: 'acc-bob' }]);
  } finally {
    await context.close();
  }

  // The same server seen by ann, an admin: removes members only, never other admins or the owner.
  const asAdmin = await open({
    over: { ...settings, get_identity: { ...ME, accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann' }, list_servers: [{ ...HOME, ownerNodeId: 'node-me' }] },
  });
  try {
    await asAdmin.page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await asAdmin.page.getByRole('menuitem', { name: 'Server settings…' }).click();
    const dialog = asAdmin.page.getByRole('dialog', { name: 'Server settings' });
    await dialog.getByText('bob', { exact: true }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: /Make admin|Remove admin|Make owner/ }).count(), 0);
    // One Remove in the list: bob's; none on the owner's row or on ann's own.
    assert.equal(await dialog.locator('.members').getByRole('button', { name: 'Remove' }).count(), 1);
    assert.equal(await dialog.locator('.members li', { hasText: 'bob' }).getByRole('button', { name: 'Remove' }).count(), 1);
  } finally {
    await asAdmin.context.close();
  }
});

test('showing a server to friends: a gated server still shown can be taken off, and then not put back', async () => {
  const { context, page } = await open({
    over: { list_servers: [{ ...HOME, gated: true }], server_is_shared: true, set_server_shared: (args) => args.shared },
  });
  try {
    await page.getByRole('button', { name: /^Home, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Server settings…' }).click();
    const section = page.getByRole('dialog', { name: 'Server settings' }).locator('section', { hasText: 'Show this server to my friends' });
    const toggle = section.getByRole('button');
    await section.getByRole('button', { name: 'Turn off' }).waitFor();
    await toggle.click();
    await section.getByRole('button', { name: 'Turn on' }).waitFor();
    assert.equal(await toggle.isEnabled(), false);
    assert.deepEqual(await calls(page, 'set_server_shared'), [{ namespaceId: 'ns-home', shared: false }]);
  } finally {
    await context.close();
  }
});

test('member cards: a node no member lists is an unknown member; a member reached only through the VPS says so', async () => {
  const bob = { accountId: 'acc-bob', nodeId: 'node-bob', devices: ['node-bob'], username: 'bob', role: 'member' };
  const { context, page } = await open({
    over: {
      list_servers: [{ ...HOME, host: { nodeId: 'node-host', address: 'vps.example.org' } }],
      list_members: [bob],
      list_connected_peers: ['node-other'],
      list_host_peers: ['node-bob'],
      list_messages: [{ id: 'm1', channelId: 'ch-general', authorNodeId: 'node-ghost', timestampMs: 1_700_000_000_000, text: 'boo' }],
      server_host_status: { reachable: true, held: true, peers: 1 },
    },
  });
  try {
    await page.getByRole('button', { name: "View node-gho's profile" }).first().click();
    const unknown = page.getByRole('dialog', { name: "Unknown member's profile" });
    await unknown.getByText("Their profile hasn't reached this device yet", { exact: false }).waitFor();
    assert.equal(await unknown.getByRole('button', { name: /Add friend|Message/ }).count(), 0);
    assert.equal(await unknown.getByText('Their volume').count(), 0);
    await page.keyboard.press('Escape');
    await unknown.waitFor({ state: 'detached' });

    await page.locator('.member-list li[data-account="acc-bob"] button.row').click();
    const card = page.getByRole('dialog', { name: "bob's profile" });
    await card.getByText('Online · through the VPS').waitFor();
    await card.getByRole('button', { name: 'Add friend' }).waitFor();
  } finally {
    await context.close();
  }
});

test("keyboard shortcuts: none set says so; a push-to-talk key shows as caps in the platform's words", async () => {
  const cases = [
    { settings: { layout: 'corvane', overlayHotkey: null, pushToTalk: false, pushToTalkHotkey: 'Mouse4' }, none: true, caps: [] },
    { settings: { layout: 'corvane', overlayHotkey: null, pushToTalk: true, pushToTalkHotkey: 'CommandOrControl+Shift+K' }, none: false, caps: ['Ctrl', 'Shift', 'K'] },
  ];
  for (const { settings, none, caps } of cases) {
    const { context, page } = await open({ over: { get_settings: settings } });
    try {
      await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
      const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
      if (none) {
        await dialog.getByText('None set.', { exact: false }).waitFor();
      } else {
        const row = dialog.locator('dt', { has: page.locator('kbd', { hasText: /^K$/ }) });
        await row.waitFor();
        assert.deepEqual(await row.locator('kbd').allInnerTexts(), caps);
        await dialog.getByText('Hold to talk').waitFor();
        assert.equal(await dialog.getByText('None set.', { exact: false }).count(), 0);
      }
    } finally {
      await context.close();
    }
  }
});

test('the rooms column resizer: keys move it by 16 px, a drag stops at the bound, a double-click resets; each is stored', async () => {
  const { context, page } = await open();
  try {
    const grip = page.getByRole('separator', { name: 'Resize the rooms column' });
    const nav = page.getByRole('navigation', { name: 'Servers and people' });
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quor.panels') ?? 'null'));
    assert.equal(await grip.getAttribute('aria-valuenow'), '276');
    await grip.focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await grip.getAttribute('aria-valuenow'), '292');
    assert.deepEqual(await stored(), { channels: 292 });
    assert.equal(Math.round((await nav.boundingBox()).width), 292 + 61);

    const box = await grip.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 400, box.y + 100);
    assert.equal(await grip.getAttribute('aria-valuenow'), '420');
    assert.deepEqual(await stored(), { channels: 292 }, 'nothing is written while dragging');
    await page.mouse.up();
    assert.deepEqual(await stored(), { channels: 420 });

    await grip.dblclick();
    assert.equal(await grip.getAttribute('aria-valuenow'), '276');
    assert.deepEqual(await stored(), { channels: 276 });
  } finally {
    await context.close();
  }
});
