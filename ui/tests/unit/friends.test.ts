import { beforeEach, describe, expect, test } from 'vitest';
import type { Message } from '../../src/shell/records';
import {
  addDirectMessage,
  dropFriend,
  friendName,
  friendsStore,
  openConversation,
  removeDirectMessage,
  sendDirect,
  upsertFriend,
} from '../../src/shell/stores/friends.svelte';
import { outboxStore } from '../../src/shell/stores/outbox.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';
import { callingState } from '../../src/views/friends/friendCallState';
import { discoveryLine, friendList, liveCount, presenceLine, unreadBadge } from '../../src/views/friends/friendTexts';

const dm = (id: string, timestampMs: number): Message => ({ id, channelId: 'acc', authorNodeId: 'n', timestampMs, text: id });

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  friendsStore.list = [];
  friendsStore.conversations = {};
  friendsStore.unread = {};
  friendsStore.selected = null;
  outboxStore.echoes = [];
});

describe('direct conversations', () => {
  test('a message arriving during the load is listed once, in order; one deleted meanwhile stays gone', async () => {
    let answer!: (list: Message[]) => void;
    fake.answers.list_direct_messages = () => new Promise((resolve) => (answer = resolve));
    friendsStore.unread.acc = 4;
    const opening = openConversation('acc');
    expect(friendsStore.selected).toBe('acc');
    expect(friendsStore.unread.acc).toBe(0);
    addDirectMessage('acc', dm('late', 15));
    addDirectMessage('acc', dm('b', 20));
    removeDirectMessage('acc', 'gone');
    answer([dm('b', 20), dm('gone', 5), dm('a', 10)]);
    await opening;
    expect(friendsStore.conversations.acc.map((m) => m.id)).toEqual(['a', 'late', 'b']);
  });

  test('equal times order by id', async () => {
    fake.answers.list_direct_messages = [dm('b', 1), dm('a', 1)];
    await openConversation('acc');
    addDirectMessage('acc', dm('a0', 1));
    expect(friendsStore.conversations.acc.map((m) => m.id)).toEqual(['a', 'a0', 'b']);
  });

  test('a sent message replaces its echo and is not listed twice', async () => {
    fake.answers.send_direct_message = (args: any) => dm(args.clientId, 5);
    outboxStore.echoes.push({ id: 'c1', namespaceId: 'quor:dm', channelId: 'acc', text: 'x', filename: null, createdMs: 0, state: 'sending', error: '' });
    await sendDirect('acc', 'x', 'c1');
    addDirectMessage('acc', dm('c1', 5));
    expect(friendsStore.conversations.acc.map((m) => m.id)).toEqual(['c1']);
    expect(outboxStore.echoes).toEqual([]);
  });

  test('dropping a friend forgets the conversation and the selection', () => {
    upsertFriend({ accountId: 'acc', devices: [], username: 'anna' });
    upsertFriend({ accountId: 'acc', devices: [], username: 'anna b' });
    expect(friendsStore.list).toHaveLength(1);
    expect(friendName('acc')).toBe('anna b');
    expect(friendName('0123456789ab')).toBe('01234567');
    friendsStore.selected = 'acc';
    friendsStore.conversations.acc = [dm('a', 1)];
    friendsStore.unread.acc = 2;
    dropFriend('acc');
    expect([friendsStore.list, friendsStore.conversations, friendsStore.unread, friendsStore.selected]).toEqual([[], {}, {}, null]);
  });
});

describe('friend texts', () => {
  test.each([
    [['ann'], true, 'ann is in this'],
    [['ann', 'bob'], true, 'ann and bob are in this'],
    [['ann', 'bob', 'cy'], true, 'ann, bob and 1 more are in this'],
    [['ann', 'bob', 'cy', 'dee'], false, 'ann, bob and 2 more are in this — through a friend of a friend'],
  ])('a server found through %j (friends: %s) reads "%s"', (through, throughFriends, line) => {
    expect(discoveryLine({ through, throughFriends })).toBe(line);
  });

  test.each([
    [{ online: true, status: 'busy' }, 'Last seen 5 minutes ago', 'Busy', []],
    [{ online: true, status: null }, '', 'Online', []],
    [{ online: false, status: 'away' }, 'Last seen 5 minutes ago', 'Last seen 5 minutes ago', ['acc-zoe']],
    [{ online: false, status: 'online' }, '', 'Offline', ['acc-zoe']],
  ])('presence of %j with last seen "%s" reads "%s", asking the last-seen times only when offline', (state, seen, line, asked) => {
    const askedFor: string[] = [];
    const lastSeen = (accountId: string) => {
      askedFor.push(accountId);
      return seen;
    };
    expect(presenceLine({ accountId: 'acc-zoe', ...state }, lastSeen)).toBe(line);
    expect(askedFor).toEqual(asked);
  });

  test.each([
    [0, '0'],
    [99, '99'],
    [100, '99+'],
  ])('an unread count of %i shows as %s', (count, badge) => {
    expect(unreadBadge(count)).toBe(badge);
  });
});

describe('friends list', () => {
  const friend = (username: string, online: boolean, fullName: string | null = null) => ({
    accountId: `acc-${username}`,
    devices: [],
    username,
    fullName,
    online,
  });
  const people = [friend('zoe', false), friend('ann', true, 'Ann Lee'), friend('bob', false, 'Robert Ng')];

  test.each([
    // search, online only, shown, count, empty text
    ['', false, ['ann', 'zoe', 'bob'], 3, ''],
    ['', true, ['ann'], 3, ''],
    ['  ROB ', false, ['bob'], 1, ''],
    ['lee', true, ['ann'], 1, ''],
    ['zo', true, [], 1, 'Nobody here by that name.'],
    ['nobody', false, [], 0, 'Nobody here by that name.'],
  ])('search "%s" with online only %s shows %j, counts %i', (search, onlineOnly, shown, count, empty) => {
    const list = friendList(people, search, onlineOnly);
    expect(list.shown.map((f) => f.username)).toEqual(shown);
    expect(list.filtered.length).toBe(count);
    expect(list.empty).toBe(empty);
  });

  test('online only with everybody offline says nobody is online; no friends at all says how to add one', () => {
    expect(friendList([friend('zoe', false)], '', true).empty).toBe('Nobody you know is online right now.');
    expect(friendList([], 'x', true).empty).toBe('No friends yet. The add button above takes a code, and gives you yours to hand over.');
  });
});

describe('live count', () => {
  const rooms = [
    { id: 'r1', participants: ['acc-me', 'acc-ann'] },
    { id: 'r2', participants: ['acc-bob'] },
  ];
  test.each([
    [null, 3],
    ['r1', 3],
    ['general-voice', 4],
  ])('with the call in %s the pill counts %i', (call, count) => {
    expect(liveCount(rooms, call)).toBe(count);
  });
  test('no rooms and no call is nobody', () => {
    expect(liveCount([], null)).toBe(0);
  });
});

describe('a call with a friend', () => {
  const room = (host: string, participants: string[]) => ({ id: 'room-1', name: 'Call with zed', host, participants });
  const inRoom = { namespaceId: 'ns-call', channelId: 'room-1' };
  const nowhere = { namespaceId: null, channelId: null };
  test.each([
    // rooms, the user's call, a foreign device in the call, calling, in call
    ['no room', [], nowhere, false, false, false],
    ['my room, only me listed', [room('acc-me', ['acc-me'])], inRoom, false, true, true],
    ['my room, my devices listed before the call shows', [room('acc-me', ['acc-me', 'acc-me'])], nowhere, false, true, false],
    ['my room, the friend listed', [room('acc-me', ['acc-me', 'acc-zed'])], inRoom, false, false, true],
    ['my room, the friend already in my call', [room('acc-me', ['acc-me'])], inRoom, true, false, true],
    ['their room', [room('acc-zed', ['acc-zed'])], nowhere, false, false, false],
  ])('%s', (_, rooms, call, othersInCall, calling, inCall) => {
    const state = callingState({ rooms, myAccountId: 'acc-me', call, topic: 'ns-call', othersInCall });
    expect({ calling: state.calling, inCall: state.inCall }).toEqual({ calling, inCall });
  });
});
