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
