import { beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';

vi.mock(import('../../src/sounds/tones.svelte'), async (original) => ({ ...(await original()), playSound: vi.fn(() => true) }));

import { wireEvents } from '../../src/shell/events';
import { layoutStore } from '../../src/shell/layout.svelte';
import type { Message } from '../../src/shell/records';
import { downloadsStore } from '../../src/shell/stores/downloads.svelte';
import { friendsStore } from '../../src/shell/stores/friends.svelte';
import { identityStore } from '../../src/shell/stores/identity.svelte';
import { joinProgressStore } from '../../src/shell/stores/joinProgress.svelte';
import { dropChannelMessages, messagesStore } from '../../src/shell/stores/messages.svelte';
import { navStore } from '../../src/shell/stores/navigation.svelte';
import { outboxStore } from '../../src/shell/stores/outbox.svelte';
import { alertJoinRequest, joinRequestsStore } from '../../src/shell/stores/requests.svelte';
import { channelsStore, connectivityStore, membersStore, serversStore } from '../../src/shell/stores/servers.svelte';
import { mentionCount, unreadCount, unreadStore } from '../../src/shell/stores/unread.svelte';
import { playSound } from '../../src/sounds/tones.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const posted: { title: string; body: string }[] = [];
class FakeNotification {
  static permission = 'granted';
  static requestPermission = async () => 'granted';
  constructor(title: string, options: { body: string }) {
    posted.push({ title, body: options.body });
  }
}

let fake: ReturnType<typeof installFakeBridge>;
const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

const message = (id: string, extra: Partial<Message> = {}): Message => ({
  id,
  channelId: 'ch',
  authorNodeId: 'n-other',
  timestampMs: 1000,
  text: `text ${id}`,
  editedAt: null,
  ...extra,
});

const receive = (m: Message, backfill = false) =>
  fake.fire('message-received', { namespaceId: 'ns', channelId: m.channelId, message: m, ...(backfill ? { backfill } : {}) });

beforeAll(() => {
  vi.stubGlobal('Notification', FakeNotification);
  fake = installFakeBridge({ answers: { app_focused: false, list_message_reactions: [], refresh_peer_volumes: null } });
  wireEvents();
  wireEvents();
});

beforeEach(() => {
  fake.calls.length = 0;
  posted.length = 0;
  vi.mocked(playSound).mockClear();
  vi.spyOn(document, 'hasFocus').mockReturnValue(false);
  for (const ch of Object.keys(messagesStore.byChannel)) dropChannelMessages(ch);
  unreadStore.byServer = {};
  unreadStore.mentionsByServer = {};
  identityStore.current = { accountId: 'me', nodeId: 'n-me', devices: ['n-me', 'n-laptop'], username: 'me' };
  membersStore.byServer.ns = {
    other: { accountId: 'other', nodeId: 'n-other', devices: ['n-other'], username: 'Olga' },
    me: { accountId: 'me', nodeId: 'n-me', devices: ['n-me', 'n-laptop'], username: 'me' },
  };
  channelsStore.byServer.ns = [{ id: 'ch', name: 'general', kind: 'text', position: 0 }];
  navStore.view = 'servers';
  navStore.currentServerNamespaceId = null;
  navStore.currentChannelId = null;
});

describe('message arrivals', () => {
  test('subscribes once however often it is called', () => {
    expect(fake.listenerCount('message-received')).toBe(1);
    expect(fake.listenerCount('blob-download-failed')).toBe(1);
  });

  test('a burst of 450 merges as 200, 200 and 50 with one sound per fresh message', async () => {
    const sizes: number[] = [];
    const seen = () => messagesStore.byChannel.burst?.length ?? 0;
    for (let i = 0; i < 450; i++) {
      receive(message(`b${i}`, { channelId: 'burst', timestampMs: i }));
      if (i === 199 || i === 399) sizes.push(seen());
    }
    sizes.push(seen());
    await settle();
    sizes.push(seen());
    expect(sizes).toEqual([200, 400, 400, 450]);
    expect(vi.mocked(playSound).mock.calls.length).toBe(450);
    expect(unreadCount('ns', 'burst')).toBe(450);
  });

  test.each([
    ['twice live', false],
    ['live, then as back-fill', true],
  ])('the same message delivered %s is counted and announced once', async (_, backfillSecond) => {
    const id = `dup-${backfillSecond}`;
    receive(message(id));
    await settle();
    receive(message(id), backfillSecond);
    await settle();
    expect(unreadCount('ns', 'ch')).toBe(1);
    expect(vi.mocked(playSound).mock.calls).toEqual([['message']]);
    expect(messagesStore.byChannel.ch.map((m) => m.id)).toEqual([id]);
  });

  test('an edited message and a back-fill are merged but never announced', async () => {
    receive(message('e1', { editedAt: 5 }));
    receive(message('e2'), true);
    await settle();
    expect(messagesStore.byChannel.ch).toHaveLength(2);
    expect(playSound).not.toHaveBeenCalled();
    expect(unreadCount('ns', 'ch')).toBe(0);
  });

  test('a mention counts as a mention and posts a notification', async () => {
    receive(message('m1', { text: 'hi @me there', mentions: [{ accountId: 'me', name: 'me' }] }));
    await settle();
    expect([unreadCount('ns', 'ch'), mentionCount('ns', 'ch')]).toEqual([1, 1]);
    expect(playSound).toHaveBeenCalledWith('reply');
    expect(posted).toEqual([{ title: 'Olga mentioned you', body: '#general — hi @me there' }]);
  });

  test('a long reply to my other device is cut in the notification', async () => {
    const text = 'y'.repeat(200);
    receive(message('r1', { text, replyTo: { authorNodeId: 'n-laptop' } }));
    await settle();
    expect(posted).toHaveLength(1);
    expect(posted[0].title).toBe('Olga replied to you');
    expect(posted[0].body).toHaveLength(140);
    expect(posted[0].body.endsWith('…')).toBe(true);
  });

  test('my own message plays "sent" and counts nothing; the channel on screen counts nothing', async () => {
    receive(message('own', { authorNodeId: 'n-laptop', mentions: [{ accountId: 'me', name: 'me' }], text: '@me' }));
    navStore.currentServerNamespaceId = 'ns';
    navStore.currentChannelId = 'ch';
    receive(message('seen'));
    await settle();
    expect(unreadStore.byServer).toEqual({});
    expect(vi.mocked(playSound).mock.calls).toEqual([['sent'], ['message']]);
    expect(posted).toEqual([]);
  });

  test('no notification while the application has the focus', async () => {
    fake.answers.app_focused = true;
    receive(message('f1', { replyTo: { authorNodeId: 'n-me' } }));
    await settle();
    fake.answers.app_focused = false;
    expect(posted).toEqual([]);
    expect(mentionCount('ns', 'ch')).toBe(1);
  });
});

describe('other events', () => {
  test('reactions change: only the channel on screen is reloaded', async () => {
    fake.fire('reactions-changed', { namespaceId: 'ns', channelId: 'elsewhere', messageId: 'm' });
    expect(fake.calls).toEqual([]);
    navStore.currentChannelId = 'ch';
    fake.fire('reactions-changed', { namespaceId: 'ns', channelId: 'ch', messageId: 'm' });
    expect(fake.callsOf('list_message_reactions')).toHaveLength(1);
  });

  test('a direct message from a friend counts unless its conversation is open', () => {
    friendsStore.unread = {};
    friendsStore.conversations = {};
    const dm = message('d1', { channelId: 'friend' });
    fake.fire('direct-message', { accountId: 'friend', message: dm });
    fake.fire('direct-message', { accountId: 'friend', message: dm });
    expect(friendsStore.unread.friend).toBe(1);
    navStore.view = 'friends';
    friendsStore.selected = 'friend';
    fake.fire('direct-message', { accountId: 'friend', message: message('d2', { channelId: 'friend' }) });
    expect(friendsStore.unread.friend).toBe(1);
    expect(vi.mocked(playSound).mock.calls).toEqual([['reply'], ['reply']]);
  });

  test('store events', () => {
    fake.fire('server-updated', { server: { namespaceId: 'ns2', name: 'Two', ownerNodeId: 'o' } });
    fake.fire('server-access-lost', { namespaceId: 'ns2' });
    expect(serversStore.list.find((s) => s.namespaceId === 'ns2')?.removed).toBe(true);
    fake.fire('peer-connectivity-changed', { namespaceId: 'ns', connectedPeerIds: ['p'] });
    expect([connectivityStore.peerIdsByServer.ns, connectivityStore.hostPeerIdsByServer.ns]).toEqual([['p'], []]);
    fake.fire('member-removed', { namespaceId: 'ns', memberId: 'other' });
    expect(membersStore.byServer.ns.other).toBeUndefined();
    fake.fire('settings-changed', { layout: 'lindove', systemNotifications: true });
    expect(layoutStore.shape).toBe('lindove');
    fake.fire('join-progress', { stage: 'asking' });
    fake.fire('join-progress', { stage: 'asking' });
    fake.fire('join-progress', { stage: 'dialling' });
    expect(joinProgressStore.history).toEqual(['asking', 'dialling']);
    const request = { requestId: 'r1', serverName: 'S', accountId: 'a', username: 'u', deviceName: 'd' };
    fake.fire('join-requested', request);
    fake.fire('join-requested', { ...request, requestId: 'r2' });
    fake.fire('join-request-finished', 'r1');
    expect(joinRequestsStore.queue.map((r) => r.requestId)).toEqual(['r2']);
    outboxStore.unreached = { x: { namespaceId: 'ns', createdMs: 10 } };
    fake.fire('doc-synced', { namespaceId: 'ns', peer: 'p', startedMs: 10 });
    expect(outboxStore.unreached).toEqual({});
  });

  test('a connectivity report reloads last-seen times only when the peers changed', async () => {
    fake.answers.last_seen = {};
    const report = (connected: string[], viaHost?: string[]) =>
      fake.fire('peer-connectivity-changed', { namespaceId: 'quiet', connectedPeerIds: connected, viaHostPeerIds: viaHost });
    report(['p']);
    await settle();
    expect(fake.callsOf('last_seen')).toHaveLength(1);
    const stored = connectivityStore.peerIdsByServer.quiet;
    report(['p']);
    report(['p'], []);
    await settle();
    expect(fake.callsOf('last_seen')).toHaveLength(1);
    expect(connectivityStore.peerIdsByServer.quiet).toBe(stored);
    report(['p'], ['h']);
    await settle();
    expect(fake.callsOf('last_seen')).toHaveLength(2);
    expect(connectivityStore.hostPeerIdsByServer.quiet).toEqual(['h']);
    report([], ['h']);
    await settle();
    expect(fake.callsOf('last_seen')).toHaveLength(3);
    expect(connectivityStore.peerIdsByServer.quiet).toEqual([]);
  });

  test('downloads: progress, completion keeps the total, failure keeps it too', () => {
    fake.fire('blob-download-progress', { hash: 'h', downloaded: 5, total: 10 });
    expect(downloadsStore.byHash.h).toEqual({ downloaded: 5, total: 10 });
    fake.fire('blob-download-complete', { hash: 'h', path: '/tmp/f' });
    expect(downloadsStore.byHash.h).toEqual({ downloaded: 10, total: 10, path: '/tmp/f' });
    fake.fire('blob-download-failed', { hash: 'h', reason: 'gone' });
    expect(downloadsStore.byHash.h).toEqual({ downloaded: 0, total: 10, error: 'gone' });
    fake.fire('blob-download-failed', { hash: 'new', reason: 'gone' });
    expect(downloadsStore.byHash.new).toEqual({ downloaded: 0, total: 0, error: 'gone' });
  });
});

describe('join request alert', () => {
  test('sounds, asks for attention and notifies even while this window has the focus', async () => {
    vi.mocked(document.hasFocus).mockReturnValue(true);
    fake.answers['plugin:window|request_user_attention'] = null;
    await alertJoinRequest({ requestId: 'r', serverName: 'Home', accountId: 'a', username: 'Uma', deviceName: 'laptop' });
    expect(playSound).toHaveBeenCalledWith('joinRequest');
    expect(fake.callsOf('plugin:window|request_user_attention')[0].args).toEqual({ label: 'main', value: 'critical' });
    expect(posted).toEqual([{ title: 'Uma wants to join Home', body: 'They are waiting for you to let them in.' }]);
  });

  test('a message notification waits until this window has lost the focus', async () => {
    vi.mocked(document.hasFocus).mockReturnValue(true);
    receive(message('focus1', { replyTo: { authorNodeId: 'n-me' } }));
    await settle();
    expect(posted).toEqual([]);
  });

  test('switched off in the settings, nothing is posted', async () => {
    fake.fire('settings-changed', { layout: 'corvane', systemNotifications: false });
    receive(message('off1', { replyTo: { authorNodeId: 'n-me' } }));
    await settle();
    fake.fire('settings-changed', { layout: 'corvane', systemNotifications: true });
    expect(posted).toEqual([]);
    expect(mentionCount('ns', 'ch')).toBe(1);
  });
});
