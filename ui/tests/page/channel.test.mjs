// The channel window in Chromium over the fake bridge: sending (text,
// mentions, pasted files in chunks), the message list's paging and scrolling,
// search, the member list and attachments.

import { describe, test } from 'node:test';
import QRCode from 'qrcode';
import assert from 'node:assert/strict';
import { useBuiltPage } from './builtPage.mjs';
import { callsOf, CH, fire, NS, openChannel } from './channel.mjs';
import { eventually } from './eventually.mjs';

/** Two animation frames of the page: what its answers set off has been drawn. */
const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const MIB = 1024 * 1024;

const built = useBuiltPage();

/** Opens the channel window, runs `body`, and checks that nothing broke or was refused on the way. */
async function withChannel(options, body) {
  const { context, page, errors } = await openChannel(built.browser, built.server.url, options);
  try {
    await page.waitForSelector('.message-list .thread');
    await body(page);
    assert.deepEqual(errors, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  } finally {
    await context.close();
  }
}

const field = (page) => page.locator('.composer textarea');

/** Pastes a file of `size` zero bytes with no name into the composer. */
const pasteFile = (page, size, type) =>
  page.evaluate(
    ([bytes, mime]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], '', { type: mime }));
      const textarea = document.querySelector('.composer textarea');
      textarea.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    },
    [size, type],
  );

const base64Bytes = (text) => Buffer.from(text, 'base64').length;

describe('composer', () => {
  test('a 10 MiB paste goes as pushes of 4, 4 and 2 MiB, then finishes under the echo id', async () => {
    const answers = { begin_attachment: 'up1', push_attachment_chunk: null, finish_attachment: null, cancel_attachment: null };
    await withChannel({ answers }, async (page) => {
      await pasteFile(page, 10 * MIB, 'image/png');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('finish_attachment').length === 1);
      const cmds = (await page.evaluate(() => window.__QUOR_FAKE__.calls.map((c) => c.cmd))).filter((c) => /attachment/.test(c));
      assert.deepEqual(cmds, ['begin_attachment', 'push_attachment_chunk', 'push_attachment_chunk', 'push_attachment_chunk', 'finish_attachment']);
      assert.deepEqual((await callsOf(page, 'begin_attachment'))[0].args, { filename: 'pasted.png', mime: 'image/png' });
      const pushes = await callsOf(page, 'push_attachment_chunk');
      assert.deepEqual(pushes.map((c) => base64Bytes(c.args.dataBase64)), [4 * MIB, 4 * MIB, 2 * MIB]);
      const finish = (await callsOf(page, 'finish_attachment'))[0].args;
      assert.deepEqual({ ...finish, clientId: undefined }, { namespaceId: NS, channelId: CH, uploadId: 'up1', text: null, clientId: undefined });
      assert.match(finish.clientId, /^[0-9a-f]{16}$/);
      assert.equal(await page.locator('.echo .echo-file').innerText(), 'pasted.png');
    });
  });

  test('a failing second push cancels the upload and marks the echo not sent', async () => {
    const answers = { begin_attachment: 'up9', push_attachment_chunk: null, finish_attachment: null, cancel_attachment: null };
    await withChannel({ answers }, async (page) => {
      await page.evaluate(() => {
        let pushes = 0;
        window.__QUOR_FAKE__.answers.push_attachment_chunk = () => (++pushes === 2 ? { error: 'the disk is full' } : null);
      });
      await pasteFile(page, 10 * MIB, '');
      await page.waitForSelector('.echo .echo-error');
      assert.equal(await page.locator('.echo .echo-error').innerText(), 'Not sent — the disk is full');
      assert.deepEqual((await callsOf(page, 'cancel_attachment')).map((c) => c.args), [{ uploadId: 'up9' }]);
      assert.equal((await callsOf(page, 'push_attachment_chunk')).length, 2);
      assert.equal((await callsOf(page, 'finish_attachment')).length, 0);
      assert.equal(await page.locator('.echo .echo-file').innerText(), 'pasted.bin');
      assert.deepEqual(await page.locator('.echo-actions button').allInnerTexts(), ['Try again', 'Discard']);
      await page.getByRole('button', { name: 'Discard' }).click();
      assert.equal(await page.locator('.echo').count(), 0);
    });
  });

  test('Enter in an empty or blank field sends nothing and leaves it as it was', async () => {
    await withChannel({ answers: { send_message: null } }, async (page) => {
      for (const text of ['', '   ', ' \n ']) {
        await field(page).fill(text);
        await field(page).press('Enter');
        assert.equal(await field(page).inputValue(), text);
      }
      assert.equal(await page.getByRole('button', { name: 'Send', exact: true }).isDisabled(), true);
      assert.equal((await callsOf(page, 'send_message')).length, 0);
    });
  });

  const mentionCases = [
    { name: 'a picked mention kept in the text is sent', after: (text) => `${text}hello`, mentions: [{ accountId: 'acc-ann', name: 'ann' }] },
    { name: 'a picked then deleted mention is not sent', after: () => 'hello ann', mentions: null },
  ];
  for (const { name, after: edit, mentions } of mentionCases) {
    test(name, async () => {
      await withChannel({ answers: { send_message: null } }, async (page) => {
        await field(page).click();
        await field(page).pressSequentially('@an');
        await page.waitForSelector('#mention-list');
        assert.deepEqual(await page.locator('#mention-list [role=option] .username').allInnerTexts(), ['ann']);
        await field(page).press('Enter');
        const picked = await field(page).inputValue();
        assert.equal(picked, '@ann ');
        await field(page).fill(edit(picked));
        await field(page).press('Enter');
        await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_message').length === 1);
        const sent = (await callsOf(page, 'send_message'))[0].args;
        assert.equal(sent.text, edit(picked).trim());
        assert.deepEqual(sent.mentions, mentions);
        assert.equal(sent.replyTo, null);
        assert.equal(await field(page).inputValue(), '');
      });
    });
  }

  test('a reply names the answered message and ends with the send', async () => {
    await withChannel({ answers: { send_message: null } }, async (page) => {
      await page.locator('#msg-m19').hover();
      await page.locator('#msg-m19').getByRole('button', { name: 'Reply to ann' }).click();
      assert.equal((await page.locator('.reply-go').textContent()).replace(/\s+/g, ' ').trim(), 'Replying to ann message 19');
      await field(page).fill('yes');
      await field(page).press('Enter');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_message').length === 1);
      const sent = (await callsOf(page, 'send_message'))[0].args;
      assert.equal(sent.replyTo.messageId, 'm19');
      assert.equal(sent.replyTo.authorNodeId, 'node-ann');
      assert.equal(await page.locator('.reply-banner').count(), 0);
    });
  });
});

describe('message list', () => {
  for (const { count, start } of [
    { count: 99, start: true },
    { count: 100, start: false },
  ]) {
    test(`a first page of ${count} ${start ? 'is the start of the channel' : 'has more before it'}`, async () => {
      await withChannel({ count }, async (page) => {
        await page.waitForSelector(`#msg-m${count - 1}`);
        assert.equal(await page.getByText('This is the start of the channel.').count(), start ? 1 : 0);
        const first = (await callsOf(page, 'list_messages'))[0].args;
        assert.deepEqual(first, { namespaceId: NS, channelId: CH, before: null, limit: 100 });
        if (start) return;
        // Near the top the next page is asked for, before the oldest held message.
        await page.locator('.message-list').evaluate((list) => (list.scrollTop = 0));
        await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('list_messages').some((call) => call.args.before));
        const older = (await callsOf(page, 'list_messages')).find((call) => call.args.before).args;
        assert.equal(older.before.id, 'm0');
        assert.equal(older.limit, 100);
      });
    });
  }

  /** Runs in the page before its scripts: notes how far the document was read at each call of the first screen's commands. */
  function noteReadiness() {
    const fake = window.__QUOR_FAKE__;
    window.__readiness = [];
    for (const cmd of ['list_messages', 'get_identity', 'list_members']) {
      const answer = fake.answers[cmd];
      fake.answers[cmd] = (args) => {
        window.__readiness.push(`${cmd} ${document.readyState}`);
        return typeof answer === 'function' ? answer(args) : answer;
      };
    }
  }

  test('a channel window asks for its newest page before anything else, while its document is still read, and once more when it listens', async () => {
    await withChannel({ count: 30, init: { script: noteReadiness } }, async (page) => {
      await page.waitForSelector('#msg-m29');
      await eventually(() => callsOf(page, 'list_messages'), (calls) => calls.length === 2);
      const order = await page.evaluate(() => window.__QUOR_FAKE__.calls.map((c) => c.cmd));
      assert.equal(order[0], 'list_messages', order.join(' '));
      assert.equal(order.indexOf('list_messages', 1) > order.indexOf('list_servers'), true, order.join(' '));
      // The first screen's asks leave from the HTML, before its scripts have arrived; the newest page is asked once more, who the user is never.
      const readiness = await page.evaluate(() => window.__readiness);
      assert.deepEqual(readiness.slice(0, 3), ['list_messages loading', 'get_identity loading', 'list_members loading']);
      const later = readiness.slice(3).map((entry) => entry.split(' ')[0]);
      assert.deepEqual([later.filter((cmd) => cmd === 'list_messages'), later.filter((cmd) => cmd === 'get_identity')], [['list_messages'], []]);
    });
  });

  /**
   * Runs in the page before its scripts: right after the newest page is first
   * answered, before the page listens, a message comes and m28 is deleted;
   * notes how many listened then, and how many listened at each ask.
   */
  function changeBeforeListening() {
    const fake = window.__QUOR_FAKE__;
    const answer = fake.answers.list_messages;
    const arrived = [];
    const gone = new Set();
    window.__listening = [];
    fake.answers.list_messages = (args) => {
      window.__listening.push(fake.listenerCount('message-received'));
      const later = arrived.filter((m) => !args.before || m.timestampMs < args.before.timestampMs);
      const page = [...later, ...answer(args).filter((m) => !gone.has(m.id))].slice(0, args.limit);
      if (window.__listening.length === 1) {
        const message = { id: 'x1', channelId: 'ch1', authorNodeId: 'node-ann', timestampMs: Date.now(), text: 'in between', kind: 'text' };
        arrived.push(message);
        gone.add('m28');
        window.__heard =
          fake.fire('message-received', { namespaceId: 'ns1', channelId: 'ch1', message }) +
          fake.fire('message-deleted', { namespaceId: 'ns1', channelId: 'ch1', messageId: 'm28' });
      }
      return page;
    };
  }

  test('a message that comes and one deleted before the window listens show as such, each row once', async () => {
    await withChannel({ count: 30, init: { script: changeBeforeListening } }, async (page) => {
      await page.waitForSelector('#msg-x1');
      await page.waitForSelector('#msg-m28', { state: 'detached' });
      const { heard, listening, rows } = await page.evaluate(() => ({
        heard: window.__heard,
        listening: window.__listening,
        rows: [...document.querySelectorAll('.message-list [id^="msg-"]')].map((row) => row.id),
      }));
      assert.equal(heard, 0, 'the changes reached a listener: no gap was made');
      assert.equal(listening[0], 0);
      assert.ok(listening.length === 2 && listening[1] > 0, `${listening}`);
      assert.deepEqual(rows, [...new Set(rows)]);
      assert.deepEqual(rows.slice(-3), ['msg-m27', 'msg-m29', 'msg-x1']);
    });
  });

  // The composer and the member list come after the first frame of rows: the
  // room kept for them holds those rows where they were drawn.
  for (const width of [1200, 700]) {
    test(`the rows of the first frame stay in place when the composer and member list come (${width} px wide)`, async () => {
      const firstFrame = (id) => {
        const observer = new MutationObserver(() => {
          if (!document.getElementById(id)) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            const box = document.getElementById(id).getBoundingClientRect();
            window.__firstFrame = { box: [box.left, box.top, box.width, box.height], composer: !!document.querySelector('.composer textarea') };
          });
        });
        observer.observe(document, { childList: true, subtree: true });
      };
      await withChannel({ count: 30, viewport: { width, height: 800 }, init: { script: firstFrame, arg: 'msg-m29' } }, async (page) => {
        await page.waitForSelector('.composer textarea');
        if (width > 1000) await page.waitForSelector('.member-list.pinned');
        await frames(page);
        const first = await page.evaluate(() => window.__firstFrame);
        assert.equal(first.composer, false, 'the composer came with the first rows');
        const box = await page.evaluate(() => {
          const b = document.getElementById('msg-m29').getBoundingClientRect();
          return [b.left, b.top, b.width, b.height];
        });
        // Within a pixel: the composer's own height follows its font's line.
        box.forEach((value, i) => assert.ok(Math.abs(value - first.box[i]) < 1, `${box} against ${first.box}`));
      });
    });
  }

  test('a channel window shows its rows, with their names, while its friends, live rooms and connections have not answered', async () => {
    const hang = () => {
      for (const cmd of ['list_friends', 'list_live_channels', 'list_connected_peers', 'last_seen']) {
        window.__QUOR_FAKE__.answers[cmd] = () => new Promise(() => {});
      }
    };
    await withChannel({ count: 30, authors: ['node-ann', 'node-bob'], init: { script: hang } }, async (page) => {
      await page.waitForSelector('#msg-m29');
      assert.match(await page.locator('#msg-m29').textContent(), /\bbob\b/);
    });
  });

  test('a foreign message while scrolled up leaves the list still; one from an own device scrolls to the bottom', async () => {
    await withChannel({ count: 60 }, async (page) => {
      await page.waitForSelector('#msg-m59');
      const list = page.locator('.message-list');
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
      // Where the list comes to rest: the same scroll position two frames apart.
      const rested = () =>
        list.evaluate((el) => new Promise((resolve) => {
          const top = el.scrollTop;
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(el.scrollTop === top ? top : null)));
        }));
      const before = await eventually(rested, (top) => top !== null);
      const arrive = (id, author) =>
        fire(page, 'message-received', {
          namespaceId: NS,
          channelId: CH,
          message: { id, channelId: CH, authorNodeId: author, timestampMs: Date.now(), text: `new ${id}`, kind: 'text' },
        });
      const height = await list.evaluate((el) => el.scrollHeight);
      await arrive('x1', 'node-ann');
      // The list draws only the rows near its view: the arrival takes its room below, out of sight.
      await page.waitForFunction((h) => document.querySelector('.message-list').scrollHeight > h, height);
      await frames(page);
      assert.equal(await list.evaluate((el) => el.scrollTop), before);
      assert.equal(await page.locator('#msg-x1').count(), 0);
      await arrive('x2', 'node-me-2');
      await page.waitForFunction(() => {
        const el = document.querySelector('.message-list');
        return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
      });
      await page.waitForSelector('#msg-x1');
      await page.waitForSelector('#msg-x2');
    });
  });

  /** The rows drawn, the messages the list says it holds, and the top of `id` below the list's top. */
  const listState = (page, id) =>
    page.evaluate((rowId) => {
      const list = document.querySelector('.message-list');
      const row = document.getElementById(rowId);
      const sizes = [...list.querySelectorAll('[aria-setsize]')].map((r) => Number(r.getAttribute('aria-setsize')));
      return {
        drawn: list.querySelectorAll('[id^="msg-"]').length,
        held: sizes[0] ?? 0,
        scrollTop: list.scrollTop,
        top: row ? row.getBoundingClientRect().top - list.getBoundingClientRect().top : null,
        inView: row ? row.getBoundingClientRect().top >= list.getBoundingClientRect().top && row.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom : false,
      };
    }, id);

  test('a long channel draws only the rows near the view, and an older page goes in front with the row in view held still', async () => {
    await withChannel({ count: 1000, authors: ['node-ann', 'node-bob'] }, async (page) => {
      await page.waitForSelector('#msg-m999');
      const first = await listState(page, 'msg-m999');
      assert.equal(first.held, 100);
      assert.ok(first.drawn < 60, `${first.drawn} rows drawn of 100`);
      // Scroll up in steps, as a wheel does, until the next page is asked for.
      await page.locator('.message-list').evaluate((list) => (list.scrollTop = 600));
      // The first row whose top shows, once the rows for the new view are drawn.
      const seen = await eventually(
        () =>
          page.evaluate(() => {
            const list = document.querySelector('.message-list');
            const { top, bottom } = list.getBoundingClientRect();
            return [...list.querySelectorAll('[id^="msg-"]')].find((r) => r.getBoundingClientRect().top >= top && r.getBoundingClientRect().top < bottom)?.id;
          }),
        (id) => id !== undefined,
      );
      const before = await listState(page, seen);
      await page.locator('.message-list').evaluate((list) => (list.scrollTop = 300));
      await page.waitForFunction(() => Number(document.querySelector('[aria-setsize]').getAttribute('aria-setsize')) === 200);
      const shiftOf = async () => (await listState(page, seen)).top - (before.top + before.scrollTop - 300);
      const shift = await eventually(shiftOf, (moved) => Math.abs(moved) <= 1).catch(shiftOf);
      assert.ok(Math.abs(shift) <= 1, `the row in view moved ${shift} px`);
      // Rows of the new page measured while it settles may be drawn for a moment; then only those near the view stay.
      const drawnOf = async () => (await listState(page, seen)).drawn;
      const drawn = await eventually(drawnOf, (n) => n < 60).catch(drawnOf);
      assert.ok(drawn < 60, `${drawn} rows drawn of 200`);
      assert.equal(await page.locator('#msg-m999').count(), 0);
    });
  });

  test('a row names its author and, above its text, whom it answers and what they said', async () => {
    const extra = [
      { id: 'a1', authorNodeId: 'node-ghost1234', text: 'who am I' },
      { id: 'a2', authorNodeId: 'node-ann', text: '   the answered words   ' },
      { id: 'a3', authorNodeId: 'node-me', text: 'mine', replyTo: { messageId: 'a2', authorNodeId: 'node-ann' } },
      { id: 'a4', authorNodeId: 'node-bob', text: 'late', replyTo: { messageId: 'gone', authorNodeId: 'node-me-2' } },
    ];
    await withChannel({ count: 3, extra }, async (page) => {
      await page.waitForSelector('#msg-a4');
      const rows = await page.evaluate(() =>
        ['a1', 'a2', 'a3', 'a4'].map((id) => {
          const row = document.getElementById(`msg-${id}`);
          const hint = row.querySelector('.reply-hint');
          return {
            id,
            mine: row.classList.contains('mine'),
            name: row.querySelector('.name').textContent,
            unknown: row.querySelector('.name').classList.contains('unknown'),
            title: row.querySelector('.name').title,
            face: row.querySelector('.face').getAttribute('aria-label'),
            hint: hint && { who: hint.querySelector('.reply-name').textContent, said: hint.querySelector('.reply-text, em').textContent, disabled: hint.disabled },
          };
        }),
      );
      assert.deepEqual(rows, [
        { id: 'a1', mine: false, name: 'node-gho', unknown: true, title: 'Profile not synced yet — node-ghost1234', face: "View node-gho's profile", hint: null },
        { id: 'a2', mine: false, name: 'ann', unknown: false, title: "View ann's profile", face: "View ann's profile", hint: null },
        {
          id: 'a3',
          mine: true,
          name: 'me',
          unknown: false,
          title: "View me's profile",
          face: "View me's profile",
          hint: { who: 'ann', said: 'the answered words', disabled: false },
        },
        {
          id: 'a4',
          mine: false,
          name: 'bob',
          unknown: false,
          title: "View bob's profile",
          face: "View bob's profile",
          hint: { who: 'me', said: 'message not loaded — scroll up to find it', disabled: true },
        },
      ]);
    });
  });

  test('going to an answered message far up brings it into the middle of the view and marks it', async () => {
    const extra = [{ id: 'r1', authorNodeId: 'node-bob', text: 'about that', replyTo: { messageId: 'm40', authorNodeId: 'node-ann' } }];
    await withChannel({ count: 99, extra, authors: ['node-ann', 'node-bob'] }, async (page) => {
      await page.waitForSelector('#msg-r1 .reply-hint');
      assert.equal(await page.locator('#msg-m40').count(), 0);
      await page.locator('#msg-r1 .reply-hint').click();
      await page.waitForSelector('#msg-m40.highlighted');
      assert.equal((await listState(page, 'msg-m40')).inView, true);
      const middle = await page.evaluate(() => {
        const list = document.querySelector('.message-list').getBoundingClientRect();
        const row = document.getElementById('msg-m40').getBoundingClientRect();
        return Math.abs(row.top + row.height / 2 - (list.top + list.height / 2));
      });
      assert.ok(middle < 20, `${middle} px from the middle`);
    });
  });

  test('the keyboard moves from message to message, to the first and the last, drawing them as it goes', async () => {
    await withChannel({ count: 99, authors: ['node-ann', 'node-bob'] }, async (page) => {
      await page.waitForSelector('#msg-m98');
      assert.equal(await page.locator('#msg-m98').getAttribute('aria-posinset'), '99');
      await page.locator('#msg-m98 .bubble').click();
      const focused = () => page.evaluate(() => document.activeElement?.id);
      assert.equal(await focused(), 'msg-m98');
      for (const [key, id] of [['ArrowUp', 'msg-m97'], ['PageUp', 'msg-m96'], ['ArrowDown', 'msg-m97'], ['Home', 'msg-m0'], ['ArrowDown', 'msg-m1'], ['End', 'msg-m98']]) {
        await page.keyboard.press(key);
        assert.equal(await focused(), id, `after ${key}`);
        assert.equal((await listState(page, id)).inView, true, `${id} in view after ${key}`);
      }
      // Tab comes back to the row the keyboard reached last; it alone is in the tab order.
      assert.deepEqual(await page.locator('.message-row[tabindex="0"]').evaluateAll((rows) => rows.map((r) => r.id)), ['msg-m98']);
    });
  });

  test('an edit scrolled out of view and back is still open with its words', async () => {
    await withChannel({ count: 99, authors: ['node-me-2'], answers: { edit_message: null } }, async (page) => {
      await page.waitForSelector('#msg-m98');
      await page.locator('#msg-m98').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Edit message' }).click();
      await page.locator('#msg-m98 textarea.edit').fill('half-way through a thought');
      await page.locator('.message-list').evaluate((list) => (list.scrollTop = 0));
      await page.waitForFunction(() => !document.getElementById('msg-m98'));
      await page.locator('.message-list').evaluate((list) => (list.scrollTop = list.scrollHeight));
      await page.waitForSelector('#msg-m98 textarea.edit');
      assert.equal(await page.locator('#msg-m98 textarea.edit').inputValue(), 'half-way through a thought');
    });
  });

  test('an answer to an older search is dropped', async () => {
    await withChannel({}, async (page) => {
      await page.evaluate(() => {
        const hit = (id, text) => ({ channelId: 'ch1', message: { id, channelId: 'ch1', authorNodeId: 'node-ann', timestampMs: Date.now(), text } });
        window.__QUOR_FAKE__.answers.search_messages = (args) =>
          args.query === 'slow'
            ? new Promise((resolve) =>
                setTimeout(() => {
                  resolve([hit('s1', 'a slow answer')]);
                  window.__slowAnswered = true;
                }, 400),
              )
            : [hit('f1', 'a fast answer'), hit('f2', 'fast again')];
      });
      await page.getByRole('button', { name: 'Search this conversation' }).click();
      const search = page.locator('.message-search input');
      await search.fill('slow');
      await search.press('Enter');
      await search.fill('fast');
      await search.press('Enter');
      await page.waitForSelector('.hit');
      // The older search's answer has come, and the page has had its turn with it.
      await page.waitForFunction(() => window.__slowAnswered);
      await frames(page);
      assert.equal(await page.locator('.message-search .count').innerText(), '2 messages');
      assert.deepEqual(await page.locator('.hit mark').allInnerTexts(), ['fast', 'fast']);
      assert.equal(await page.getByText('a slow answer').count(), 0);
      const calls = await callsOf(page, 'search_messages');
      assert.deepEqual(calls[1].args, { namespaceId: NS, query: 'fast', channelId: CH });
      // The whole server leaves the channel out.
      await page.getByRole('button', { name: 'Whole server' }).click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('search_messages').length === 3);
      assert.deepEqual((await callsOf(page, 'search_messages'))[2].args, { namespaceId: NS, query: 'fast' });
    });
  });
});

/**
 * Runs in the page before its scripts: follows every "msg-<id>" in the
 * document through the mutations in their order (so a moment with two of one
 * id is seen even inside one task), and notes the rows of the first screen
 * when it comes and those of the list in the frame of its first rows.
 */
function watchRows() {
  const present = new Map();
  window.__twice = [];
  const idsIn = (node) => (node.nodeType === 1 ? [...(node.id?.startsWith('msg-') ? [node] : []), ...node.querySelectorAll('[id^="msg-"]')].map((e) => e.id) : []);
  const rowsOf = (root) =>
    [...root.querySelectorAll('[id^="msg-"]')].map((row) => {
      const box = row.getBoundingClientRect();
      return { id: row.id, text: row.querySelector('.bubble')?.textContent ?? '', box: [box.left, box.top, box.width, box.height] };
    });
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.removedNodes) for (const id of idsIn(node)) present.set(id, (present.get(id) ?? 1) - 1);
      for (const node of record.addedNodes) {
        for (const id of idsIn(node)) {
          present.set(id, (present.get(id) ?? 0) + 1);
          if (present.get(id) > 1) window.__twice.push(id);
        }
      }
    }
    const first = document.getElementById('first-screen');
    if (first && !window.__firstScreen) window.__firstScreen = { rows: rowsOf(first), elements: first.querySelectorAll('#msg-m58 .bubble img, #msg-m58 .bubble b').length };
    const list = document.querySelector('.message-list [role="feed"]');
    if (list?.querySelector('[id^="msg-"]') && !window.__listRows) {
      window.__listRows = [];
      requestAnimationFrame(() => {
        window.__listTop = document.querySelector('.message-list').getBoundingClientRect().top;
        window.__listRows = rowsOf(list);
      });
    }
  }).observe(document, { childList: true, subtree: true });
}

describe('first screen', () => {
  const MARKUP = '<img src=x onerror="window.__ran = 1"><b>bold</b>';
  // Wide, with the member panel pinned beside the list, and narrow without.
  for (const width of [1200, 700]) {
    test(`the first screen shows the rows the list then draws, in their places, never with a second of one id (${width} px wide)`, async () => {
      const options = { count: 60, texts: { 58: MARKUP }, authors: ['node-ann', 'node-bob'], viewport: { width, height: 800 }, init: { script: watchRows }, firstScreenFirst: true };
      await withChannel(options, async (page) => {
        await page.waitForFunction(() => window.__listRows?.length > 0);
        const { first, list, listTop, twice, left, ran } = await page.evaluate(() => ({
          first: window.__firstScreen,
          list: window.__listRows,
          listTop: window.__listTop,
          twice: window.__twice,
          left: !!document.getElementById('first-screen'),
          ran: window.__ran,
        }));
        assert.ok(first, 'no first screen came before the list');
        assert.deepEqual(twice, []);
        assert.equal(left, false);
        // The same rows in view in the same places; both draw some more above the view, out of sight.
        const inView = (rows) => rows.filter((row) => row.box[1] + row.box[3] > listTop);
        const [seen, shown] = [inView(first.rows), inView(list)];
        assert.deepEqual(seen.map((row) => row.id), shown.map((row) => row.id));
        assert.ok(seen.length >= 10 && seen.at(-1).id === 'msg-m59', seen.map((row) => row.id).join(' '));
        seen.forEach((row, i) => {
          assert.equal(row.text, shown[i].text);
          row.box.forEach((value, k) => assert.ok(Math.abs(value - shown[i].box[k]) < 1, `${row.id}: ${row.box} against ${shown[i].box}`));
        });
        // A message of markup is its text there, as in the list.
        assert.equal(first.rows.find((row) => row.id === 'msg-m58')?.text.trim(), MARKUP);
        assert.equal(first.elements, 0);
        assert.equal(ran, undefined);
        // What the first screen asked for, the page did not ask again (the newest page only once more, as it listens).
        assert.equal((await callsOf(page, 'get_identity')).length, 1);
        assert.equal((await eventually(() => callsOf(page, 'list_messages'), (calls) => calls.length === 2)).length, 2);
      });
    });
  }

  /**
   * Runs in the page before its scripts: notes the times the first screen
   * wrote and the workers that answered; `kept` is a way of writing times
   * kept from an earlier start.
   */
  function watchTimes(kept) {
    if (kept) localStorage.setItem('quor.clock-pattern', JSON.stringify({ language: navigator.language, pieces: kept }));
    window.__workers = { started: 0, answered: 0 };
    const Real = window.Worker;
    window.Worker = class extends Real {
      constructor(...args) {
        super(...args);
        window.__workers.started++;
        this.addEventListener('message', () => window.__workers.answered++);
      }
    };
    new MutationObserver((_, observer) => {
      const first = document.getElementById('first-screen');
      if (!first?.querySelector('time')) return;
      window.__firstTimes = [...first.querySelectorAll('time')].map((time) => [time.textContent, time.dateTime]);
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  }
  /** Times as [shown, ISO time], each with what the page's Intl writes for it. */
  const withIntl = (page, times) =>
    page.evaluate((pairs) => {
      const format = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
      return pairs.map(([shown, at]) => [shown, format.format(new Date(at))]);
    }, times);
  const listTimes = async (page) =>
    withIntl(page, await page.evaluate(() => [...document.querySelectorAll('.message-list time')].map((time) => [time.textContent, time.dateTime])));
  for (const { name, locale, kept, first, worker } of [
    { name: 'from empty storage the first screen writes its times as the locale does (a guessed language)', locale: 'en-US', kept: null, first: 'intl', worker: false },
    { name: 'from empty storage the first screen writes its times as the locale does (a language not guessed: a worker loads the data)', locale: 'es-MX', kept: null, first: 'intl', worker: true },
    {
      name: 'a kept way of writing times that the locale contradicts writes the first screen, then the rows are written again as the locale does',
      locale: 'en-US',
      kept: [{ kind: 'text', text: 'noon-ish' }],
      first: 'noon-ish',
      worker: false,
    },
  ]) {
    test(`${name}, and the locale's way is kept for the next start`, async () => {
      await withChannel({ count: 30, authors: ['node-ann', 'node-bob'], locale, init: { script: watchTimes, arg: kept } }, async (page) => {
        const firstTimes = await eventually(() => page.evaluate(() => window.__firstTimes), (times) => times?.length > 0);
        const times = await eventually(() => listTimes(page), (pairs) => pairs.length > 0 && pairs.every(([shown, intl]) => shown === intl));
        assert.ok(times.length >= 10, `${times.length} times`);
        if (first === 'intl') for (const [shown, intl] of await withIntl(page, firstTimes)) assert.equal(shown, intl);
        else assert.deepEqual([...new Set(firstTimes.map(([shown]) => shown))], [first]);
        const stored = await eventually(() => page.evaluate(() => JSON.parse(localStorage.getItem('quor.clock-pattern'))), (value) => value && value.pieces.length > 1);
        assert.ok(stored.pieces.some((piece) => piece.kind === 'minute'), JSON.stringify(stored));
        assert.equal(stored.language, locale);
        // The worker's script, an object URL, is one the policy admits.
        if (worker) await eventually(() => page.evaluate(() => window.__workers), (workers) => workers.started === 1 && workers.answered === 1);
        else assert.equal(await page.evaluate(() => window.__workers.started), 0);
      });
    });
  }

  /** Runs in the page before its scripts: notes each script the page fetches ahead and whether the first screen had come by then. */
  function watchPreloads() {
    window.__preloads = [];
    let drawn = false;
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          drawn ||= !!document.getElementById('first-screen');
          if (node.nodeName === 'LINK' && node.rel === 'modulepreload') window.__preloads.push([node.getAttribute('href'), drawn]);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  }

  test("the views' scripts are fetched ahead once the first screen is in, its own script and the page's style sheet first of all", async () => {
    await withChannel({ count: 30, init: { script: watchPreloads }, firstScreenFirst: true }, async (page) => {
      const preloads = await page.evaluate(() => window.__preloads);
      const [own, ...views] = preloads;
      assert.match(own[0], /\/firstScreen-[^/]+\.js$/);
      assert.ok(views.length > 3, JSON.stringify(preloads));
      assert.deepEqual(views.filter(([, drawn]) => !drawn), []);
      const head = await page.evaluate(() => [...document.head.querySelectorAll('link, script')].slice(0, 2).map((e) => [e.getAttribute('rel'), e.getAttribute('href')]));
      const sheet = await page.evaluate(() => document.querySelector('link[rel="stylesheet"]').getAttribute('href'));
      assert.deepEqual(head, [['modulepreload', own[0]], ['preload', sheet]]);
      // The first screen applies the views' styles it finds fetched, the page's own sheet not a second time.
      assert.equal(await page.evaluate((href) => document.querySelectorAll(`link[rel="stylesheet"][href="${href}"]`).length, sheet), 1);
    });
  });

  test('a newest page that fails shows its error in the list, with no first screen left over it', async () => {
    const failing = () => (window.__QUOR_FAKE__.answers.list_messages = { error: 'Channel not found.' });
    await withChannel({ init: { script: failing } }, async (page) => {
      await page.getByText("Couldn't load messages: Channel not found.").waitFor();
      assert.equal(await page.locator('#first-screen').count(), 0);
      assert.equal((await callsOf(page, 'list_messages')).length, 1);
    });
  });
});

describe('member list', () => {
  const cases = [
    { who: 'an admin', owner: 'acc-owner', removable: ['ann'] },
    { who: 'the owner', owner: 'acc-me', removable: ['ann', 'bob', 'olga'] },
  ];
  for (const { who, owner, removable } of cases) {
    test(`${who} may remove ${removable.join(', ')}`, async () => {
      const answers = { list_servers: [{ namespaceId: NS, name: 'Home', ownerNodeId: 'node-x', ownerAccount: owner }], remove_member: null };
      await withChannel({ answers }, async (page) => {
        await page.waitForSelector('.member-list .member');
        const labels = await page.locator('.member-list .remove').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));
        assert.deepEqual(labels.sort(), removable.map((name) => `Remove ${name}`));
        await page.getByRole('button', { name: 'Remove ann' }).click();
        await page.getByRole('button', { name: 'Remove member' }).click();
        await page.waitForFunction(() => !document.querySelector('.member-list [data-account="acc-ann"]'));
        assert.deepEqual((await callsOf(page, 'remove_member')).map((c) => c.args), [{ namespaceId: NS, memberId: 'acc-ann' }]);
        assert.match(await page.locator('.member-list h2').innerText(), /^Members — 3/);
      });
    });
  }
});

describe('message text', () => {
  test('words, a mention of the user, a link and an emoji each draw as themselves, in order; plain words stay one text', async () => {
    const extra = [
      { id: 'mixed', authorNodeId: 'node-ann', text: 'hi @me look https://example.org/x 😀 bye', mentions: [{ accountId: 'acc-me', name: 'me' }] },
      { id: 'plain', authorNodeId: 'node-ann', text: 'just words  and   spaces' },
    ];
    await withChannel({ extra }, async (page) => {
      const mixed = page.locator('#msg-mixed');
      await mixed.waitFor();
      const parts = await mixed.locator('.mention, a, .emoji-glyph').evaluateAll((all) => all.map((e) => [e.tagName, e.className.split(' ')[0], e.textContent]));
      assert.deepEqual(parts, [
        ['SPAN', 'mention', '@me'],
        ['A', parts[1][1], 'https://example.org/x'],
        ['SPAN', 'emoji-glyph', '😀'],
      ]);
      assert.equal(await mixed.locator('.mention.me').count(), 1);
      assert.equal(await mixed.locator('a').getAttribute('href'), 'https://example.org/x');
      assert.match(await mixed.innerText(), /hi @me look https:\/\/example\.org\/x 😀 bye/);
      assert.match(await page.locator('#msg-plain').innerText(), /just words {2}and {3}spaces/);
    });
  });
});

describe('a server of thousands', () => {
  test('the member list draws a screenful of rows, the rest as it is scrolled, with every count and friend still right', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => ({
      accountId: `acc-${String(i).padStart(4, '0')}`,
      nodeId: `node-${i}`,
      devices: [`node-${i}`],
      username: `m${String(i).padStart(4, '0')}`,
      role: 'member',
    }));
    const answers = { list_members: many, list_connected_peers: ['node-7'], list_friends: [{ accountId: 'acc-1999', devices: ['node-1999'], username: 'm1999' }] };
    await withChannel({ answers }, async (page) => {
      await page.waitForSelector('.member-list .member');
      assert.match(await page.locator('.member-list h2').innerText(), /^Members — 2000 · 1 online/);
      const drawn = await page.locator('.member-list .member').count();
      assert.ok(drawn > 15 && drawn < 200, `${drawn} rows drawn at first`);
      // The one reachable member leads; the rest follow by name.
      assert.deepEqual(await page.locator('.member-list .member').evaluateAll((rows) => rows.slice(0, 3).map((r) => r.dataset.account)), ['acc-0007', 'acc-0000', 'acc-0001']);
      // Each scroll to the end draws one more screenful, until the last member is there.
      await eventually(
        () => page.locator('.member-list').evaluate((list) => {
          list.scrollTop = list.scrollHeight;
          return list.querySelector('[data-account="acc-1999"] .tag')?.textContent ?? null;
        }),
        (tag) => tag === 'friend',
        { timeoutMs: 30_000 },
      );
    });
  });
});

describe('attachments', () => {
  test('media up to 25 MiB fetch themselves, one byte more waits, a PDF never', async () => {
    const file = (id, hash, size, mime) => ({ id, kind: 'file', authorNodeId: 'node-ann', text: null, attachments: [{ blobHash: hash, filename: `${hash}.bin`, size, mime }] });
    const extra = [
      file('f1', 'video-25', 26_214_400, 'video/mp4'),
      file('f2', 'video-25-plus', 26_214_401, 'video/mp4'),
      file('f3', 'small-pdf', 1000, 'application/pdf'),
    ];
    await withChannel({ extra, answers: { download_blob: null } }, async (page) => {
      await page.waitForSelector('#msg-f3 .file-row');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('get_blob_path').length === 3);
      await frames(page);
      assert.deepEqual((await callsOf(page, 'download_blob')).map((c) => c.args), [{ namespaceId: NS, hash: 'video-25', channelId: CH }]);
      assert.equal(await page.locator('#msg-f2 .file-row button').innerText(), 'Download');
      assert.equal(await page.locator('#msg-f3 .file-row button').innerText(), 'Download');
      assert.equal(await page.locator('#msg-f1 .percent').innerText(), '0%');
      await fire(page, 'blob-download-progress', { hash: 'video-25', downloaded: 13_107_200, total: 26_214_400 });
      await page.waitForFunction(() => document.querySelector('#msg-f1 .percent')?.textContent === '50%');
      await page.locator('#msg-f3 .file-row button').click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('download_blob').length === 2);
    });
  });
});

describe('images and dropped files', () => {
  const HASH = 'c'.repeat(64);
  const picture = { id: 'pic', authorNodeId: 'node-ann', kind: 'file', text: null, attachments: [{ blobHash: HASH, filename: 'cat.png', size: 2048, mime: 'image/png' }] };

  test('an image opens in the lightbox: actual size and back, "Open file", and Escape, the close button or the stage close it', async () => {
    const png = await QRCode.toBuffer('a picture', { width: 900 });
    const answers = { get_blob_path: '/data/blobs/cat.png', 'plugin:opener|open_path': null };
    const { context, page, errors } = await openChannel(built.browser, built.server.url, { count: 0, extra: [picture], answers });
    try {
      // Files come from the shell: served here, and the page opened again to use them.
      await page.route(/\/__file\//, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: png }));
      await page.reload();
      const lightbox = page.getByRole('dialog', { name: 'cat.png' });
      const view = page.locator('#msg-pic').getByTitle('View image');
      for (const close of ['Escape', 'button', 'stage']) {
        await view.click();
        await lightbox.waitFor();
        if (close === 'Escape') {
          await lightbox.getByRole('button', { name: 'Actual size' }).click();
          await lightbox.getByRole('button', { name: 'Fit to window' }).click();
          await lightbox.getByRole('button', { name: 'Actual size' }).waitFor();
          await lightbox.getByRole('button', { name: 'Open file' }).click();
          await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:opener|open_path').length === 1);
          assert.deepEqual((await callsOf(page, 'plugin:opener|open_path'))[0].args, { path: '/data/blobs/cat.png' });
          await page.keyboard.press('Escape');
        } else if (close === 'button') {
          await lightbox.getByRole('button', { name: 'Close' }).click();
        } else {
          await lightbox.locator('.stage').click({ position: { x: 5, y: 5 } });
        }
        await lightbox.waitFor({ state: 'detached' });
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('files dropped on the window go to the channel in order, each with its echo named by the last part of its path', async () => {
    const answers = { send_file: { error: 'the file is gone' } };
    await withChannel({ count: 1, answers }, async (page) => {
      await fire(page, 'drag-enter', null);
      const overlay = page.locator('.drop-overlay');
      await overlay.waitFor();
      assert.equal((await overlay.innerText()).replace(/\s+/g, ' ').trim(), 'Drop to upload to #general');
      await fire(page, 'drag-leave', null);
      await overlay.waitFor({ state: 'detached' });
      await fire(page, 'drag-over', null);
      await overlay.waitFor();
      await fire(page, 'drag-drop', { paths: ['/home/me/a.txt', 'C:\\Users\\me\\b.pdf'] });
      await overlay.waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('send_file').length === 2);
      const sent = (await callsOf(page, 'send_file')).map((call) => ({ ...call.args, clientId: typeof call.args.clientId }));
      assert.deepEqual(sent, [
        { namespaceId: NS, channelId: CH, filePath: '/home/me/a.txt', clientId: 'string' },
        { namespaceId: NS, channelId: CH, filePath: 'C:\\Users\\me\\b.pdf', clientId: 'string' },
      ]);
      // Refused, each stays as a failed echo to try again or discard.
      await page.locator('.echo.failed').nth(1).waitFor();
      assert.deepEqual(await page.locator('.echo.failed .echo-file').allInnerTexts(), ['a.txt', 'b.pdf']);
    });
  });
});

describe('message rows', () => {
  test('three embeds at most, a repeated link counted once, an unrecognised one taking no place; no codecs: open in the browser', async () => {
    const text =
      'https://example.org/page https://youtu.be/dQw4w9WgXcQ https://example.org/a.png https://youtu.be/dQw4w9WgXcQ https://x.com/u/status/1 https://example.org/b.png';
    const answers = { media_support: { canPlayVideo: false, canShowCamera: true, missing: ['gstreamer1.0-libav'] }, 'plugin:opener|open_url': null };
    // Nothing loads by itself here: this test reaches no outside host.
    const storage = { 'quor.embed-autoload': 'off', 'quor.animated-emoji': 'off' };
    await withChannel({ count: 1, texts: { 0: text }, answers, storage }, async (page) => {
      await page.waitForSelector('#msg-m0 .link-embed');
      assert.deepEqual(await page.locator('#msg-m0 .link-embed').evaluateAll((cards) => cards.map((c) => c.dataset.kind)), ['youtube', 'image', 'x']);
      const poster = page.locator('#msg-m0 .link-embed[data-kind=youtube] .poster');
      assert.equal((await poster.textContent()).replace(/\s+/g, ' ').trim(), '↗ Open in your browser This machine is missing the codecs to play video in the app');
      await poster.click();
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('plugin:opener|open_url').length === 1);
      assert.deepEqual((await callsOf(page, 'plugin:opener|open_url'))[0].args, { url: 'https://youtu.be/dQw4w9WgXcQ' });
      assert.equal(await page.locator('#msg-m0 iframe, #msg-m0 .link-embed img').count(), 0);
      assert.deepEqual(await page.locator('#msg-m0 .link-embed[data-kind=x] .poster .action').allInnerTexts(), ['Show post']);
    });
  });

  test('each own message of a run carries its own delivery mark beside its bubble, the grouped ones too', async () => {
    const delivery = (id, devices) => ({ messageId: id, namespaceId: NS, devices, onHost: false, hosted: false });
    const answers = { message_deliveries: [delivery('m0', ['node-ann']), delivery('m1', []), delivery('m2', ['node-ann'])] };
    await withChannel({ count: 3, authors: ['node-me'], answers }, async (page) => {
      await page.waitForSelector('#msg-m2');
      assert.deepEqual(await page.locator('.message-row').evaluateAll((rows) => rows.map((r) => r.classList.contains('grouped'))), [false, true, true]);
      const marks = await page.locator('.message-row').evaluateAll((rows) =>
        rows.map((row) => {
          const mark = row.querySelector('.delivery-mark');
          if (!mark) return null;
          const box = mark.getBoundingClientRect();
          const bubble = row.querySelector('.bubble').getBoundingClientRect();
          // Drawn, and beside its own bubble rather than over it.
          return { label: mark.getAttribute('aria-label'), shown: box.width > 0 && box.top >= bubble.top - 24 && box.bottom <= bubble.bottom + 24 && box.right <= bubble.right };
        }),
      );
      assert.deepEqual(marks, [
        { label: 'Delivered to ann.', shown: true },
        { label: 'Only on this device so far. Nobody else has picked it up yet.', shown: true },
        { label: 'Delivered to ann.', shown: true },
      ]);
    });
  });

  test('a row of plain words draws what it shows and no more: its hidden face, its hidden buttons and its mark hold no text until shown', async () => {
    const answers = { message_deliveries: [{ messageId: 'm1', namespaceId: NS, devices: [], onHost: false, hosted: false }], list_reactions: [] };
    await withChannel({ count: 2, texts: { 0: 'first words', 1: 'more words' }, authors: ['node-me'], answers }, async (page) => {
      await page.waitForSelector('#msg-m1 .delivery-mark');
      const drawn = () =>
        page.evaluate(() => {
          const row = document.getElementById('msg-m1');
          const mark = row.querySelector('.delivery-mark');
          return {
            grouped: row.classList.contains('grouped'),
            // Comments are the framework's anchors: they draw nothing.
            face: [...row.querySelector('.face').childNodes].filter((n) => n.nodeType !== Node.COMMENT_NODE).length,
            // Text nodes (3) alone: no framework anchors in it.
            bubble: [...row.querySelector('.bubble').childNodes].map((n) => n.nodeType),
            buttons: [...row.querySelectorAll('.actions button')].map((b) => [b.textContent, getComputedStyle(b, '::before').content]),
            mark: [mark.childNodes.length, getComputedStyle(mark, '::after').content],
          };
        });
      assert.deepEqual(await drawn(), {
        grouped: true,
        face: 0,
        bubble: [3],
        buttons: [
          ['', 'none'],
          ['', 'none'],
        ],
        mark: [0, 'none'],
      });
      await page.locator('#msg-m1 .bubble').hover();
      const shown = await drawn();
      assert.deepEqual(shown.buttons, [
        ['', '"↩"'],
        ['', '"☺+"'],
      ]);
      assert.deepEqual(shown.mark, [0, 'none']);
      await page.locator('#msg-m1 .delivery-mark').hover();
      const label = 'Only on this device so far. Nobody else has picked it up yet.';
      assert.deepEqual((await drawn()).mark, [0, JSON.stringify(label)]);
      assert.equal(await page.locator('#msg-m1 .bubble').innerText(), 'more words');
      await page.locator('#msg-m1 .bubble').hover();
      // The picker is made when it opens and goes when it closes.
      await page.locator('#msg-m1').getByRole('button', { name: 'Add reaction' }).click();
      await page.waitForSelector('emoji-picker');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.emoji-popover'));
    });
  });

  test('own messages: an unchanged edit closes without a command, a changed one is saved; deleting asks first', async () => {
    const answers = { edit_message: null, delete_message: { error: 'not allowed here' } };
    await withChannel({ count: 1, texts: { 0: 'first words' }, authors: ['node-me-2'], answers }, async (page) => {
      const row = page.locator('#msg-m0');
      await row.click({ button: 'right' });
      assert.deepEqual(await page.getByRole('menuitem').allInnerTexts(), ['Reply', 'Copy text', 'Add reaction…', 'Edit message', 'Delete message…']);
      await page.getByRole('menuitem', { name: 'Edit message' }).click();
      const box = row.locator('textarea.edit');
      await box.fill('  first words ');
      await box.press('Enter');
      assert.equal(await row.locator('textarea.edit').count(), 0);
      assert.equal((await callsOf(page, 'edit_message')).length, 0);
      await row.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Edit message' }).click();
      await row.locator('textarea.edit').fill('better words');
      await row.locator('textarea.edit').press('Enter');
      await page.waitForFunction(() => window.__QUOR_FAKE__.callsOf('edit_message').length === 1);
      const edit = (await callsOf(page, 'edit_message'))[0].args;
      assert.deepEqual({ ...edit, timestampMs: 0 }, { namespaceId: NS, channelId: CH, messageId: 'm0', timestampMs: 0, text: 'better words' });

      await row.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Delete message…' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Delete this message?' });
      assert.match(await dialog.innerText(), /It goes for everyone in the channel, not just here\. This can't be undone\./);
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await dialog.locator('.error').waitFor();
      assert.equal(await dialog.locator('.error').innerText(), 'not allowed here');
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('alertdialog').count(), 0);
    });
  });
});
