import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Reaction } from '../../src/shell/records';
import { identityStore } from '../../src/shell/stores/identity.svelte';
import {
  dmReactionsStore,
  loadDmReactions,
  loadReactions,
  reactionsStore,
  reloadReactions,
  toggleDmReaction,
  toggleReaction,
  toggledReactions,
} from '../../src/shell/stores/reactions.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

let fake: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  fake = installFakeBridge({ answers: { add_reaction: null, remove_reaction: null, add_dm_reaction: null } });
  identityStore.current = { accountId: 'acc', nodeId: 'me', devices: ['me'], username: 'me' };
  reactionsStore.byMessage = {};
  dmReactionsStore.byMessage = {};
  dmReactionsStore.forAccount = null;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('toggledReactions', () => {
  const list: Reaction[] = [
    { emoji: '👍', nodeIds: ['me', 'x'] },
    { emoji: '🎉', nodeIds: ['me'] },
    { emoji: '❤️', nodeIds: ['x'] },
  ];
  test.each([
    ['removes mine, keeping others', '👍', [{ emoji: '👍', nodeIds: ['x'] }, list[1], list[2]], true],
    ['drops an emoji left without nodes', '🎉', [list[0], list[2]], true],
    ['adds me to a listed emoji', '❤️', [list[0], list[1], { emoji: '❤️', nodeIds: ['x', 'me'] }], false],
    ['appends a new emoji', '🔥', [...list, { emoji: '🔥', nodeIds: ['me'] }], false],
  ])('%s', (_, emoji, next, wasMine) => {
    expect(toggledReactions(list, emoji, 'me')).toEqual({ next, wasMine });
  });
});

describe('toggling', () => {
  test('adds at once, then calls add_reaction', async () => {
    const done = toggleReaction('ns', 'ch', 'm1', '👍');
    expect(reactionsStore.byMessage.m1).toEqual([{ emoji: '👍', nodeIds: ['me'] }]);
    await done;
    expect(fake.calls).toEqual([{ cmd: 'add_reaction', args: { namespaceId: 'ns', channelId: 'ch', messageId: 'm1', emoji: '👍' } }]);
  });

  test('removing my reaction calls remove_reaction', async () => {
    reactionsStore.byMessage.m1 = [{ emoji: '👍', nodeIds: ['me'] }];
    await toggleReaction('ns', 'ch', 'm1', '👍');
    expect(reactionsStore.byMessage.m1).toBeUndefined();
    expect(fake.calls[0].cmd).toBe('remove_reaction');
  });

  test('a failed add_reaction restores the exact previous list', async () => {
    fake.answers.add_reaction = { error: 'permission denied' };
    const before = [
      { emoji: '👍', nodeIds: ['x'] },
      { emoji: '🎉', nodeIds: ['y', 'z'] },
    ];
    reactionsStore.byMessage.m1 = structuredClone(before);
    await toggleReaction('ns', 'ch', 'm1', '👍');
    expect(reactionsStore.byMessage.m1).toEqual(before);
    expect(console.error).toHaveBeenCalledWith('toggleReaction', 'permission denied');
  });

  test('a failed first reaction leaves no entry', async () => {
    fake.answers.add_dm_reaction = { error: 'offline' };
    await toggleDmReaction('acc2', 'm1', '👍');
    expect(dmReactionsStore.byMessage).toEqual({});
  });

  test('without an identity nothing happens', async () => {
    identityStore.current = null;
    await toggleReaction('ns', 'ch', 'm1', '👍');
    expect(reactionsStore.byMessage).toEqual({});
    expect(fake.calls).toEqual([]);
  });
});

describe('loading', () => {
  test('an older load answering last is dropped', async () => {
    const pending: ((v: unknown) => void)[] = [];
    fake.answers.list_reactions = () => new Promise((resolve) => pending.push(resolve));
    const first = loadReactions('ns', 'a');
    const second = loadReactions('ns', 'b');
    pending[1]([{ messageId: 'mb', reactions: [{ emoji: 'b', nodeIds: ['x'] }] }]);
    await second;
    pending[0]([{ messageId: 'ma', reactions: [{ emoji: 'a', nodeIds: ['x'] }] }]);
    await first;
    expect(Object.keys(reactionsStore.byMessage)).toEqual(['mb']);
  });

  test('reloading one message: an empty answer removes it, a failure is logged', async () => {
    reactionsStore.byMessage.m1 = [{ emoji: '👍', nodeIds: ['x'] }];
    fake.answers.list_message_reactions = [];
    await reloadReactions('ns', 'ch', 'm1');
    expect(reactionsStore.byMessage.m1).toBeUndefined();
    fake.answers.list_message_reactions = { error: 'gone' };
    await reloadReactions('ns', 'ch', 'm1');
    expect(console.error).toHaveBeenCalledWith('listMessageReactions', 'gone');
  });

  test('direct-message reactions remember whose they are', async () => {
    fake.answers.list_dm_reactions = [{ messageId: 'd1', reactions: [{ emoji: '👍', nodeIds: ['x'] }] }];
    await loadDmReactions('friend');
    expect(dmReactionsStore.forAccount).toBe('friend');
    expect(dmReactionsStore.byMessage.d1).toHaveLength(1);
  });
});
