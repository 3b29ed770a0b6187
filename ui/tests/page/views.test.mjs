// Single views in Chromium through the view harness: QR codes read back by
// zbarimg, the QR scanner on Chromium's fake camera, the emoji picker with no
// outside network, the context menu's placement, and a channel's reading
// position kept across a switch.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import QRCode from 'qrcode';
import { installFakeBridge } from '../support/fake-bridge.js';
import { halvesChunks, hasAomenc } from './aom.mjs';
import { launch } from './browser.mjs';
import { channelAnswers, pageSetup } from './channel.mjs';
import { eventually } from './eventually.mjs';
import { serveHarness } from './harness.mjs';
import { zbar, zbarMissing } from './zbar.mjs';

const work = mkdtempSync(join(tmpdir(), 'quor-views-'));

/** A Y4M video of a QR code for Chromium's fake camera. */
function qrVideo(text, file) {
  const width = 640;
  const height = 480;
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const scale = Math.floor(300 / (modules.size + 8));
  const side = (modules.size + 8) * scale;
  const left = (width - side) / 2;
  const top = (height - side) / 2;
  const y = Buffer.alloc(width * height, 235);
  for (let row = 0; row < side; row++) {
    for (let col = 0; col < side; col++) {
      const mx = Math.floor(col / scale) - 4;
      const my = Math.floor(row / scale) - 4;
      if (mx >= 0 && my >= 0 && mx < modules.size && my < modules.size && modules.get(mx, my)) y[(top + row) * width + left + col] = 16;
    }
  }
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, chroma]);
  writeFileSync(file, Buffer.concat([Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`), frame, frame]));
}


let harness;
let browser;

before(async () => {
  harness = await serveHarness();
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await harness?.close();
  rmSync(work, { recursive: true, force: true });
});

/** With `clock` the page's timers run on Playwright's clock, moved only by the test. */
async function open(target = browser, answers = channelAnswers(), setup = { count: 0, texts: {}, authors: ['node-ann'], extra: [] }, { clock = false } = {}) {
  const context = await target.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  if (clock) {
    // Held still: only the test moves time, however slow the machine. The
    // fake clock runs from its start until paused, and cannot go back: a
    // start a minute earlier leaves a loaded machine room for that step.
    await page.clock.install({ time: new Date('2026-12-01T11:59:00Z') });
    await page.clock.pauseAt(new Date('2026-12-01T12:00:01Z'));
  }
  await page.addInitScript(installFakeBridge, { answers });
  await page.addInitScript(pageSetup, setup);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${harness.url}/index.html`);
  await page.waitForFunction(() => !!window.harness);
  return { context, page, errors };
}

describe('QR code', { skip: zbarMissing() }, () => {
  for (const level of ['L', 'M', 'Q', 'H']) {
    test(`a code drawn at level ${level} reads back`, async () => {
      const value = `quor://invite/${level}-0123456789abcdefghijklmnopqrstuvwxyz`;
      const { context, page, errors } = await open();
      try {
        await page.evaluate(([v, l]) => window.harness.mount('QrCode', { value: v, level: l, size: 240, label: 'Invite code' }), [value, level]);
        const code = page.getByRole('img', { name: 'Invite code' });
        const file = join(work, `qr-${level}.png`);
        await code.screenshot({ path: file });
        assert.equal(zbar(file), value);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  // A saved camera that is no longer attached gives way to the one that is.
  for (const [what, settings] of [
    ['the default camera', { mirrorSelfView: false }],
    ['a camera in place of a saved one that is gone', { mirrorSelfView: false, cameraDevice: 'a-camera-unplugged-since' }],
  ]) {
    test(`the scanner reads a code from ${what} and stops it`, async () => {
      const video = join(work, 'qr.y4m');
      qrVideo('quor://pair/from-the-camera', video);
      const camera = await launch([
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-video-capture=${video}`,
      ]);
      try {
        const { context, page, errors } = await open(camera, channelAnswers({ prepare_camera_permission: null, get_settings: settings }));
        await context.grantPermissions(['camera'], { origin: harness.url });
        const frames = [];
        await page.exposeFunction('decodeGrey', (width, height, bytes) => {
          frames.push(`${width}x${height}`);
          const file = join(work, `frame-${frames.length}.pgm`);
          writeFileSync(file, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), Buffer.from(bytes)]));
          return zbar(file);
        });
        await page.evaluate(() => {
          window.__QUOR_FAKE__.answers.read_qr_frame = (body, call) => window.decodeGrey(Number(call.headers['x-width']), Number(call.headers['x-height']), Array.from(body));
          window.harness.mount('QrScanner', { onRead: (text) => (window.__read = text) });
        });
        // Each frame is read by a zbar process: slow on a loaded machine.
        await page.waitForFunction(() => window.__read !== undefined || /camera/.test(document.querySelector('.note.failed')?.textContent ?? ''), null, { timeout: 60_000 });
        assert.equal(await page.locator('.note.failed').count(), 0, await page.locator('.note').innerText());
        assert.equal(await page.evaluate(() => window.__read), 'quor://pair/from-the-camera');
        // Alternating: the centre crop first (60 % by 80 % of the frame), then the whole frame.
        assert.equal(frames[0], '384x384');
        if (frames.length > 1) assert.equal(frames[1], '640x480');
        assert.equal(await page.evaluate(() => document.querySelector('video').srcObject.getTracks().every((t) => t.readyState === 'ended')), true);
        assert.deepEqual(errors, []);
        await context.close();
      } finally {
        await camera.close();
      }
    });
  }
});

describe('emoji picker', () => {
  test('works with no outside network and hands out the chosen skin tone', async () => {
    const { context, page, errors } = await open();
    const outside = [];
    await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => {
      outside.push(route.request().url());
      return route.abort();
    });
    try {
      await page.evaluate(() => window.harness.mount('EmojiPickerPopover', { x: 300, y: 600, onPick: (e) => (window.__picked = e), onClose: () => {} }));
      const picker = page.locator('emoji-picker');
      await picker.locator('#skintone-button').click();
      await picker.locator('#skintone-3').click();
      // The picker keeps the tone through its database before it applies it.
      await page.waitForFunction(() =>
        document.querySelector('emoji-picker').shadowRoot.querySelector('#skintone-button')?.getAttribute('aria-label')?.endsWith('(currently Medium)'),
      );
      await picker.locator('#search').fill('thumbs up');
      await picker.locator('#search-results [role=option]').first().click();
      await page.waitForFunction(() => window.__picked !== undefined);
      assert.equal(await page.evaluate(() => window.__picked), '👍🏽');
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('context menu', () => {
  test('a menu opened 5 px from the right edge ends 8 px inside; a disabled item does nothing', async () => {
    const { context, page, errors } = await open();
    try {
      await page.evaluate(() => {
        window.harness.mount('ContextMenu');
        window.__ran = [];
        const event = new MouseEvent('contextmenu', { clientX: window.innerWidth - 5, clientY: 40, cancelable: true });
        window.harness.openContextMenu(event, [
          { label: 'Copy text', action: () => window.__ran.push('copy') },
          { label: 'Not now', disabled: true, action: () => window.__ran.push('disabled') },
        ]);
      });
      const menu = page.locator('.context-menu');
      await page.waitForFunction(() => {
        const box = document.querySelector('.context-menu')?.getBoundingClientRect();
        return box && Math.round(window.innerWidth - box.right) === 8;
      });
      await page.getByRole('menuitem', { name: 'Not now' }).click({ force: true });
      assert.equal(await menu.count(), 1);
      assert.deepEqual(await page.evaluate(() => window.__ran), []);
      await page.getByRole('menuitem', { name: 'Copy text' }).click();
      assert.equal(await menu.count(), 0);
      assert.deepEqual(await page.evaluate(() => window.__ran), ['copy']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('reading position', () => {
  test('a channel left half-way comes back at the same message and offset; one left at the bottom comes back at the bottom', async () => {
    const setup = { count: 80, texts: {}, authors: ['node-ann', 'node-bob'], extra: [{ id: 'r0', channelId: 'ch2', authorNodeId: 'node-ann', text: 'other' }] };
    const { context, page, errors } = await open(browser, channelAnswers(), setup);
    try {
      await page.evaluate(() => {
        window.harness.startChannelWindow('ns1', 'ch1');
        window.harness.mount('ChannelView', { alone: true });
      });
      await page.waitForSelector('#msg-m79');
      const list = page.locator('.message-list');
      // Resolves once the list has handled the scroll (its own listener came
      // first) and two frames have let the rows it redrew settle.
      const scrollTo = (share) =>
        list.evaluate(
          (el, to) =>
            new Promise((resolve) => {
              el.addEventListener('scroll', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
              el.scrollTop = el.scrollHeight * to;
            }),
          share,
        );
      await scrollTo(0.5);
      assert.ok((await list.evaluate((el) => el.scrollTop)) > 400, 'the list scrolls');
      const anchor = () =>
        page.evaluate(() => {
          const top = document.querySelector('.message-list').getBoundingClientRect().top;
          const row = [...document.querySelectorAll('.message-list [id^="msg-"]')].find((r) => r.getBoundingClientRect().bottom > top);
          return { id: row.id, offset: Math.round(row.getBoundingClientRect().top - top) };
        });
      const before = await anchor();
      await page.evaluate(() => window.harness.selectChannel('ch2'));
      await page.waitForSelector('#msg-r0');
      await page.evaluate(() => window.harness.selectChannel('ch1'));
      await page.waitForSelector(`#${before.id}`);
      // The list scrolls by whole pixels while rows can end between two: one pixel either way is the same place.
      const same = (now) => now.id === before.id && Math.abs(now.offset - before.offset) <= 1;
      const back = await eventually(anchor, same).catch(anchor);
      assert.ok(same(back), `${JSON.stringify(back)} is not ${JSON.stringify(before)}`);
      assert.equal((await page.evaluate(() => window.__QUOR_FAKE__.callsOf('list_messages'))).filter((c) => c.args.channelId === 'ch1').length, 1);

      // At the bottom the memory is dropped: coming back shows the bottom.
      await scrollTo(1);
      await page.evaluate(() => window.harness.selectChannel('ch2'));
      await page.waitForSelector('#msg-r0');
      await page.evaluate(() => window.harness.selectChannel('ch1'));
      await page.waitForSelector('#msg-m79');
      await page.waitForFunction(() => {
        const el = document.querySelector('.message-list');
        return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
      });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('a live room in the channel view', () => {
  test('the own call is drawn as its room before the list names it; a room gone from the list offers no composer', async () => {
    const { context, page, errors } = await open(browser, channelAnswers({ list_live_channels: [], current_voice_channel: null }));
    try {
      await page.evaluate(async () => {
        await window.harness.startChannelWindow('ns1', 'live-mine').settled;
        window.harness.call.voiceStore.namespaceId = 'ns1';
        window.harness.call.voiceStore.channelId = 'live-mine';
        window.harness.mount('ChannelView', { alone: true });
      });
      await page.locator('.voice-room').waitFor();
      assert.equal(await page.getByText('No messages yet. Say hello.').count(), 0);

      // The call ends and no list names the room: it has ended, with nothing to write in.
      await page.evaluate(() => {
        window.harness.call.voiceStore.namespaceId = null;
        window.harness.call.voiceStore.channelId = null;
      });
      await page.getByText('This live channel has ended. Everybody in it has left.').waitFor();
      assert.equal(await page.locator('.voice-room').count(), 0);
      assert.equal(await page.getByRole('textbox').count(), 0);
      assert.equal(await page.getByText('No messages yet. Say hello.').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('calls', () => {
  const ROOM = { id: 'live-1', name: '', host: 'acc-ann' };

  /** A page in a server whose live room also holds my phone. */
  async function callPage(target = browser, extra = {}, options = {}) {
    const opened = await open(
      target,
      channelAnswers({
        join_voice: [
          { nodeId: 'node-me', speaking: false, muted: false },
          { nodeId: 'node-ann', speaking: true, muted: false, camera: true },
        ],
        list_live_channels: [{ ...ROOM, participants: ['acc-me', 'acc-ann'], devices: [{ accountId: 'acc-me', nodeId: 'node-me-2', mobile: true, deviceName: 'Pixel' }] }],
        current_voice_channel: null,
        set_voice_muted: null,
        leave_voice: null,
        prepare_camera_permission: null,
        start_video: null,
        stop_video: null,
        ...extra,
      }),
      undefined,
      options,
    );
    await opened.page.evaluate(async () => {
      await window.harness.startChannelWindow('ns1', 'live-1').settled;
      window.harness.mount('VoiceRoom', { namespaceId: 'ns1', room: { id: 'live-1', name: '', host: 'acc-ann' } });
      window.harness.mount('DeviceChoiceDialog');
    });
    return opened;
  }

  test('another own device in the room asks first; "Move call here" takes the call over', async () => {
    const { context, page, errors } = await callPage();
    try {
      await page.getByRole('heading', { name: "ann's live channel" }).waitFor();
      await page.getByText('Nobody is in here.').waitFor();
      await page.getByRole('button', { name: 'Join' }).click();
      await page.getByRole('heading', { name: "You're already in ann's live channel" }).waitFor();
      await page.getByText('Move the call here and it ends on Pixel.', { exact: false }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__QUOR_FAKE__.callsOf('join_voice').length), 0);
      await page.getByRole('button', { name: 'Move call here' }).click();
      await page.getByRole('button', { name: 'Disconnect' }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__QUOR_FAKE__.callsOf('join_voice').map((c) => c.args)), [
        { namespaceId: 'ns1', channelId: 'live-1', takeOver: true },
      ]);
      // Two tiles, ann speaking; muting flips the button at once.
      assert.equal(await page.locator('.tile').count(), 2);
      await page.locator('.tile.speaking', { hasText: 'ann' }).waitFor();
      await page.getByRole('button', { name: 'Mute', exact: true }).click();
      await page.getByRole('button', { name: 'Unmute' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('a join that does not come back in 7 s leaves the page out of the call; the late call is then read and left', async () => {
    const { context, page, errors } = await callPage(browser, { list_live_channels: [ROOM] }, { clock: true });
    try {
      await page.evaluate(() => (window.__QUOR_FAKE__.answers.join_voice = () => new Promise((resolve) => (window.__finishJoin = resolve))));
      await page.getByRole('button', { name: 'Join' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('join_voice').length === 1);
      await page.clock.runFor(5_900);
      assert.equal(await page.getByRole('alert').count(), 0);
      await page.clock.runFor(1_100);
      await page.getByRole('alert').getByText('joining the call did not come back').waitFor();
      await page.getByRole('button', { name: 'Join' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Disconnect' }).count(), 0);
      // The native side joined after all: the page reads the call and leaves it, so no microphone stays open unseen.
      await page.evaluate(() => {
        window.__QUOR_FAKE__.answers.current_voice_channel = ['ns1', 'live-1', false];
        window.__finishJoin([{ nodeId: 'node-me', speaking: false, muted: false }]);
      });
      await page.clock.runFor(1_000);
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('leave_voice').length === 1);
      assert.ok((await page.evaluate(() => window.__QUOR_FAKE__.callsOf('current_voice_channel').length)) >= 1);
      assert.equal(await page.getByRole('button', { name: 'Disconnect' }).count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('AV1 from an independent encoder, fed as "video-chunk" events, draws its frames', { skip: hasAomenc() ? false : 'aomenc (aom-tools) is not installed' }, async () => {
    const chunks = halvesChunks();
    assert.equal(chunks.length, 20);
    assert.deepEqual(chunks.map((c, i) => [i, c.key]).filter(([, key]) => key), [[0, true], [10, true]]);
    const { context, page, errors } = await open(browser, {});
    try {
      const view = 'canvas.peer-video[data-node="node-aom"]';
      const shown = await page.evaluate(async ([all, view]) => {
        const { onVideoChunk, videoFramesStore, hasVideo } = window.harness.call;
        // The call's own view of the sender, on screen: what it shows is what the test reads.
        window.harness.mount('PeerVideo', { nodeId: 'node-aom', layer: 0 });
        const canvas = document.querySelector(view);
        const before = videoFramesStore.tick;
        all.forEach((c, i) => onVideoChunk('node-aom', 0, c.key, c.timestamp, c.data, i + 1));
        while (videoFramesStore.tick - before < all.length) await new Promise((r) => setTimeout(r, 5));
        // The view draws on display frames, paced to the sender's rate: a few frames at most.
        for (let i = 0; i < 30 && canvas.width !== 320; i++) await new Promise((r) => requestAnimationFrame(r));
        return { shown: hasVideo('node-aom', 0), inWorker: window.harness.call.videoDrawing.inWorker };
      }, [chunks, view]);
      // The canvas may be drawn by a worker, so its pixels are read from the screen.
      const shot = (await page.locator(view).screenshot()).toString('base64');
      const drawn = await page.evaluate(async ([png, view]) => {
        const canvas = document.querySelector(view);
        const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
        const copy = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
        copy.drawImage(picture, 0, 0);
        const pixel = (x) => Array.from(copy.getImageData(Math.round((x / 320) * picture.width), Math.round(picture.height / 2), 1, 1).data.slice(0, 3));
        return { size: [canvas.width, canvas.height], left: pixel(40), right: pixel(280) };
      }, [shot, view]);
      // Chromium has everything the video worker needs, so the worker drew it.
      assert.deepEqual(shown, { shown: true, inWorker: true });
      assert.deepEqual(drawn.size, [320, 180]);
      assert.ok(drawn.left.every((v) => v > 170) && drawn.right.every((v) => v < 60), JSON.stringify(drawn));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('real decoders follow the call: camera off closes layers 0 and 1 only; a call that ended under the page closes the rest', { skip: hasAomenc() ? false : 'aomenc (aom-tools) is not installed' }, async () => {
    const chunks = halvesChunks();
    const { context, page, errors } = await callPage(browser, { list_live_channels: [ROOM], refresh_peer_volumes: null });
    try {
      await page.getByRole('button', { name: 'Join' }).click();
      await page.getByRole('button', { name: 'Disconnect' }).waitFor();
      const layers = () => page.evaluate(() => [0, 1, 2].filter((layer) => window.harness.call.hasVideo('node-ann', layer)));
      await page.evaluate(async (all) => {
        const { onVideoChunk, videoFramesStore } = window.harness.call;
        const before = videoFramesStore.tick;
        let sequence = 1;
        for (const layer of [0, 1, 2]) all.forEach((c) => onVideoChunk('node-ann', layer, c.key, c.timestamp, c.data, sequence++));
        while (videoFramesStore.tick - before < 3 * all.length) await new Promise((r) => setTimeout(r, 5));
      }, chunks);
      assert.deepEqual(await layers(), [0, 1, 2]);
      const fire = (event, payload) => page.evaluate(([e, p]) => window.__QUOR_FAKE__.fire(e, p), [event, payload]);
      const me = { nodeId: 'node-me', speaking: false, muted: false };
      await fire('voice-participants', { namespaceId: 'ns1', channelId: 'live-1', participants: [me, { nodeId: 'node-ann', speaking: false, muted: false, camera: false, screen: true }] });
      await page.waitForFunction(() => !window.harness.call.hasVideo('node-ann', 0));
      assert.deepEqual(await layers(), [2]);
      await fire('voice-state-changed', { namespaceId: null, channelId: null, muted: false });
      await page.waitForFunction(() => !window.harness.call.hasVideo('node-ann', 2));
      assert.deepEqual(await layers(), []);
      await page.getByRole('button', { name: 'Join' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  for (const { button, started } of [
    { button: 'Start video', started: 'start_video' },
    { button: 'Share screen', started: 'start_screen_share' },
  ]) {
    test(`"${button}" on a system whose page has no VideoEncoder says so and opens no camera`, async () => {
      const { context, page, errors } = await callPage(browser, {
        list_live_channels: [ROOM],
        start_screen_share: null,
        stop_screen_share: null,
      });
      try {
        await page.evaluate(() => {
          window.__made = { cameras: 0, stopped: 0 };
          // As the native side leaves a page whose encoder cannot run.
          delete window.VideoEncoder;
          navigator.mediaDevices.getUserMedia = async () => {
            window.__made.cameras++;
            throw new Error('no camera in this test');
          };
          // The screen is asked for inside the click, before the word on encoding is read.
          navigator.mediaDevices.getDisplayMedia = async () => {
            const stream = document.createElement('canvas').captureStream(5);
            stream.getTracks().forEach((track) => track.addEventListener('ended', () => window.__made.stopped++));
            const stop = MediaStreamTrack.prototype.stop;
            stream.getTracks().forEach((track) => (track.stop = function () { window.__made.stopped++; stop.call(this); }));
            return stream;
          };
        });
        await page.getByRole('button', { name: 'Join' }).click();
        await page.getByRole('button', { name: 'Disconnect' }).waitFor();
        await page.getByRole('button', { name: button, exact: true }).click();
        await page.getByRole('alert').getByText('this system cannot encode video').waitFor();
        await page.getByRole('button', { name: button, exact: true }).waitFor();
        const made = await page.evaluate(() => window.__made);
        assert.deepEqual({ ...made, stopped: made.stopped > 0 }, { cameras: 0, stopped: button === 'Share screen' });
        assert.equal(await page.evaluate((cmd) => window.__QUOR_FAKE__.callsOf(cmd).length, started), 0);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  test('the camera sends AV1 on layer 0 from a key chunk on, and those chunks decode into a tile', async (t) => {
    const camera = await launch(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
    try {
      const { context, page, errors } = await callPage(camera, { list_live_channels: [ROOM] });
      await context.grantPermissions(['camera'], { origin: harness.url });
      const canEncode = await page.evaluate(async () => {
        if (typeof VideoEncoder === 'undefined') return false;
        const support = await VideoEncoder.isConfigSupported({ codec: 'av01.0.08M.08', width: 640, height: 360, bitrate: 500_000, framerate: 30 });
        return support.supported === true;
      });
      if (!canEncode) {
        await context.close();
        t.skip('this Chromium has no AV1 encoder');
        return;
      }
      // The native side hands every chunk back as ann's video, as a peer's would arrive.
      await page.evaluate(() => {
        let sequence = 0;
        window.__QUOR_FAKE__.answers.send_video_chunk = (args) => {
          const bytes = Uint8Array.from(args.data);
          let text = '';
          for (const b of bytes) text += String.fromCharCode(b);
          window.harness.call.onVideoChunk('node-ann', args.layer, args.keyframe, sequence * 33_333, btoa(text), sequence++);
          return null;
        };
      });
      await page.getByRole('button', { name: 'Join' }).click();
      await page.getByRole('button', { name: 'Start video' }).click();
      await page.getByRole('button', { name: 'Stop video' }).waitFor();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_video_chunk').filter((c) => c.args.keyframe).length >= 2, null, { timeout: 30_000 });
      const sent = await page.evaluate(() => window.__QUOR_FAKE__.callsOf('send_video_chunk').map((c) => [c.args.layer, c.args.keyframe]));
      assert.ok(sent.every(([layer]) => layer === 0));
      assert.equal(sent[0][1], true);
      await page.locator('.tile[data-key="node-ann/0"] canvas.peer-video').waitFor();
      assert.ok(await page.evaluate(() => document.querySelector('.tile[data-key="node-ann/0"] canvas').width > 16));
      assert.equal(await page.locator('.tile[data-key="node-me/0"] video.own-video.mirrored').count(), 1);

      await page.getByRole('button', { name: 'Stop video' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('stop_video').length === 1);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await camera.close();
    }
  });
});
