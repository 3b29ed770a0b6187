import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Message } from '../../src/shell/records';
import {
  addMessages,
  dropChannelMessages,
  keepChannel,
  mergeNewestPage,
  messagesStore,
  oldestMessage,
  prependOlderPage,
  removeMessage,
  setChannelPage,
  showNewestPage,
} from '../../src/shell/stores/messages.svelte';
import { outboxStore } from '../../src/shell/stores/outbox.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const msg = (channelId: string, id: string, timestampMs: number): Message => ({
  id,
  channelId,
  authorNodeId: 'n',
  timestampMs,
  text: id,
});

/** Messages t = from .. from + count - 1, ids "ch-t". */
const run = (ch: string, from: number, count: number) =>
  Array.from({ length: count }, (_, i) => msg(ch, `${ch}-${from + i}`, from + i));

const ids = (ch: string) => messagesStore.byChannel[ch]?.map((m) => m.id);

beforeEach(() => {
  for (const ch of Object.keys(messagesStore.byChannel)) dropChannelMessages(ch);
  keepChannel(null);
  outboxStore.echoes = [];
});

describe('message window', () => {
  test('a full channel keeps its newest 1000 and learns older ones exist', () => {
    setChannelPage('c', run('c', 0, 1000), 1000);
    addMessages(run('c', 1000, 5));
    const list = messagesStore.byChannel.c;
    expect(list).toHaveLength(1000);
    expect(list[0].timestampMs).toBe(5);
    expect(list[999].timestampMs).toBe(1004);
    expect(messagesStore.hasMore.c).toBe(true);
  });

  test('a channel scrolled back to 2000 keeps up to 3000', () => {
    setChannelPage('c', run('c', 1000, 100), 100);
    for (let from = 900; from >= 0; from -= 100) prependOlderPage('c', run('c', from, 100), 100);
    expect(ids('c')).toHaveLength(1100);
    prependOlderPage('c', run('c', -900, 900), 100);
    expect(ids('c')).toHaveLength(2000);
    addMessages(run('c', 1100, 1200));
    expect(ids('c')).toHaveLength(3000);
    expect(messagesStore.byChannel.c[0].timestampMs).toBe(-700);
    expect(messagesStore.hasMore.c).toBe(true);
  });

  test('an older page skips listed ids and never grows past 3000', () => {
    setChannelPage('c', run('c', 10, 5), 100);
    prependOlderPage('c', [...run('c', 5, 7)], 100);
    expect(ids('c')).toEqual(run('c', 5, 10).map((m) => m.id));
    expect(messagesStore.hasMore.c).toBe(false);
    prependOlderPage('c', run('c', -4000, 4000), 100);
    expect(ids('c')).toHaveLength(3000);
    expect(messagesStore.byChannel.c[0].timestampMs).toBe(-4000);
  });

  test('live arrivals out of order end sorted by time; a known id is replaced in place', () => {
    setChannelPage('c', [msg('c', 'a', 10)], 50);
    addMessages([msg('c', 'c', 30), msg('c', 'b', 20), { ...msg('c', 'a', 10), text: 'edited' }]);
    expect(ids('c')).toEqual(['a', 'b', 'c']);
    expect(messagesStore.byChannel.c[0].text).toBe('edited');
    expect(messagesStore.hasMore.c).toBe(false);
  });

  test('the thirteenth channel drops the least recently touched one', () => {
    for (let i = 0; i < 12; i++) setChannelPage(`c${i}`, run(`c${i}`, 0, 1), 10);
    setChannelPage('c12', run('c12', 0, 1), 10);
    expect(messagesStore.byChannel.c0).toBeUndefined();
    expect(messagesStore.hasMore.c0).toBeUndefined();
    expect(Object.keys(messagesStore.byChannel)).toHaveLength(12);
  });

  test('the current channel is never dropped: the next oldest goes', () => {
    for (let i = 0; i < 12; i++) setChannelPage(`c${i}`, run(`c${i}`, 0, 1), 10);
    keepChannel('c0');
    setChannelPage('c12', run('c12', 0, 1), 10);
    expect(messagesStore.byChannel.c0).toBeDefined();
    expect(messagesStore.byChannel.c1).toBeUndefined();
    // c0 went to the back of the line: c2 is next.
    keepChannel(null);
    setChannelPage('c13', run('c13', 0, 1), 10);
    expect(messagesStore.byChannel.c2).toBeUndefined();
    expect(messagesStore.byChannel.c0).toBeDefined();
  });

  test('confirmed messages settle their echoes', () => {
    outboxStore.echoes.push({
      id: 'abcdef0123456789',
      namespaceId: 'ns',
      channelId: 'c',
      text: 'hi',
      filename: null,
      createdMs: 1,
      state: 'sending',
      error: '',
    });
    addMessages([msg('c', 'abcdef0123456789', 5)]);
    expect(outboxStore.echoes).toEqual([]);
  });

  test('remove and oldest', () => {
    setChannelPage('c', run('c', 0, 3), 10);
    removeMessage('c', 'c-0');
    expect(oldestMessage('c')?.id).toBe('c-1');
    expect(oldestMessage('none')).toBeNull();
  });
});

/** Asks a channel's newest page as a channel window's HTML does: from a bundle of its own that leaves the answer for the page. */
async function askAhead(ch: string): Promise<void> {
  vi.resetModules();
  const { keepAnswers } = await import('../../src/shell/ahead');
  keepAnswers();
  const { askNewestPage } = await import('../../src/shell/firstAsks');
  askNewestPage('ns', ch).catch(() => {});
}

afterEach(() => {
  delete window.__QUOR_AHEAD__;
});

describe('newest page asked ahead', () => {
  const asked = (fake: ReturnType<typeof installFakeBridge>) => fake.callsOf('list_messages').length;

  test('the list takes the page asked for ahead, once; the next list asks afresh', async () => {
    const fake = installFakeBridge({ answers: { list_messages: (args: { channelId: string }) => [msg(args.channelId, 'a', 1)] } });
    await askAhead('ahead-1');
    expect(asked(fake)).toBe(1);
    await showNewestPage('ns', 'ahead-1');
    expect(ids('ahead-1')).toEqual(['a']);
    // Once more, as the list listens by then.
    expect(asked(fake)).toBe(2);
    await showNewestPage('ns', 'ahead-1');
    expect(asked(fake)).toBe(3);
  });

  test('a page asked ahead for another channel is not taken', async () => {
    const fake = installFakeBridge({ answers: { list_messages: (args: { channelId: string }) => [msg(args.channelId, 'a', 1)] } });
    await askAhead('ahead-2');
    await showNewestPage('ns', 'other-2');
    expect(fake.callsOf('list_messages').map((call) => (call.args as { channelId: string }).channelId)).toEqual(['ahead-2', 'other-2']);
  });

  test('a failed page asked ahead reaches its list as the failure', async () => {
    installFakeBridge({ answers: { list_messages: { error: 'the channel is gone' } } });
    await askAhead('ahead-3');
    await expect(showNewestPage('ns', 'ahead-3')).rejects.toBe('the channel is gone');
  });
});

describe('a newest page asked ahead, merged once more', () => {
  const edited = (m: Message, text: string): Message => ({ ...m, text, editedAt: 9 });
  const copies = (list: Message[]) => list.map((m) => ({ ...m }));
  const textOf = (id: string) => messagesStore.byChannel.c?.find((m) => m.id === id)?.text;
  const shown = run('c', 0, 4);
  // Each: what events did after the list showed `shown`, the fresh page, and what the list then holds.
  const cases: { name: string; events?: () => void; fresh: Message[]; limit?: number; ids: string[]; texts?: Record<string, string> }[] = [
    { name: 'a message that came in between goes at the end', fresh: [...copies(shown), msg('c', 'new', 9)], ids: ['c-0', 'c-1', 'c-2', 'c-3', 'new'] },
    { name: 'one deleted in between goes', fresh: copies(shown).filter((m) => m.id !== 'c-1'), ids: ['c-0', 'c-2', 'c-3'] },
    { name: 'one edited in between is replaced in place', fresh: copies(shown).map((m) => (m.id === 'c-1' ? edited(m, 'now') : m)), ids: ['c-0', 'c-1', 'c-2', 'c-3'], texts: { 'c-1': 'now' } },
    {
      name: 'a full page judges only rows inside its span: older ones stay, one deleted inside goes',
      fresh: [shown[1], shown[3], msg('c', 'new', 9)].map((m) => ({ ...m })),
      limit: 3,
      ids: ['c-0', 'c-1', 'c-3', 'new'],
    },
    { name: 'a full page that reaches none of the rows replaces them', fresh: run('c', 10, 3), limit: 3, ids: ['c-10', 'c-11', 'c-12'] },
    {
      name: 'an arrival heard since stays, though the page lacks it',
      events: () => addMessages([msg('c', 'heard', 8)]),
      fresh: copies(shown),
      ids: ['c-0', 'c-1', 'c-2', 'c-3', 'heard'],
    },
    {
      name: 'an edit heard since is not undone by the page',
      events: () => addMessages([edited(shown[1], 'heard')]),
      fresh: copies(shown),
      ids: ['c-0', 'c-1', 'c-2', 'c-3'],
      texts: { 'c-1': 'heard' },
    },
    { name: 'a deletion heard since is not undone by the page', events: () => removeMessage('c', 'c-2'), fresh: copies(shown), ids: ['c-0', 'c-1', 'c-3'] },
  ];
  for (const { name, events, fresh, limit = 100, ids: expected, texts = {} } of cases) {
    test(name, () => {
      setChannelPage('c', shown, 100);
      events?.();
      mergeNewestPage('c', shown, fresh, limit);
      expect(ids('c')).toEqual(expected);
      for (const [id, text] of Object.entries(texts)) expect(textOf(id)).toBe(text);
    });
  }

  test('a page unchanged leaves the list as it was, the same list', () => {
    setChannelPage('c', shown, 100);
    const before = messagesStore.byChannel.c;
    mergeNewestPage('c', shown, copies(shown), 100);
    expect(messagesStore.byChannel.c).toBe(before);
  });

  test('the list asks once more only for a page asked ahead, and shows what came in between', async () => {
    const channel = [msg('ahead-4', 'a', 1)];
    const fake = installFakeBridge({ answers: { list_messages: () => [...channel].reverse() } });
    await askAhead('ahead-4');
    channel.push(msg('ahead-4', 'b', 2));
    await showNewestPage('ns', 'ahead-4');
    expect(fake.callsOf('list_messages').length).toBe(2);
    await vi.waitFor(() => expect(ids('ahead-4')).toEqual(['a', 'b']));

    await showNewestPage('ns', 'ahead-4');
    expect(fake.callsOf('list_messages').length).toBe(3);
  });
});
