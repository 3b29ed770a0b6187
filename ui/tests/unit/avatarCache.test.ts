import { beforeEach, describe, expect, test } from 'vitest';
import {
  AVATAR_CACHE_LIMIT,
  avatarCache,
  avatarUrl,
  markAvatarBroken,
  requestAvatar,
  resetAvatarCache,
} from '../../src/shell/avatarCache.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const MiB = 1 << 20;
let fake: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  resetAvatarCache();
  fake = installFakeBridge({ answers: { get_avatar_data_url: (args: any) => `data:${args.hash}:`.padEnd(8 * MiB, 'x') } });
});

describe('avatar cache', () => {
  test('40 MiB of pictures drop the least recently shown until 32 MiB remain', async () => {
    for (const hash of ['a', 'b', 'c', 'd']) await requestAvatar(hash);
    avatarUrl('a'); // shown again: "b" is now the oldest
    await requestAvatar('e');
    expect(Object.keys(avatarCache.urls).sort()).toEqual(['a', 'c', 'd', 'e']);
    const total = Object.values(avatarCache.urls).reduce((n, url) => n + (url?.length ?? 0), 0);
    expect(total).toBeLessThanOrEqual(AVATAR_CACHE_LIMIT);
    // An evicted picture can be asked for again.
    await requestAvatar('b');
    expect(fake.callsOf('get_avatar_data_url').filter((c: any) => c.args.hash === 'b')).toHaveLength(2);
  });

  test('one request per hash; a missing picture is asked again later, a broken one never', async () => {
    await requestAvatar('h', 'node', 'image/png');
    await requestAvatar('h');
    expect(fake.callsOf('get_avatar_data_url')).toEqual([
      { cmd: 'get_avatar_data_url', args: { hash: 'h', fromNodeId: 'node', mimeHint: 'image/png' } },
    ]);
    fake.answers.get_avatar_data_url = null;
    await requestAvatar('missing');
    expect(avatarUrl('missing')).toBeNull();
    await requestAvatar('missing');
    expect(fake.callsOf('get_avatar_data_url')).toHaveLength(3);
    markAvatarBroken('h');
    expect(avatarUrl('h')).toBeNull();
    await requestAvatar('h');
    expect(fake.callsOf('get_avatar_data_url')).toHaveLength(3);
  });

  test('a failure lets the next request try again', async () => {
    fake.answers.get_avatar_data_url = { error: 'offline' };
    await requestAvatar('h');
    await requestAvatar('h');
    expect(fake.callsOf('get_avatar_data_url')).toHaveLength(2);
    await requestAvatar(null);
    expect(fake.callsOf('get_avatar_data_url')).toHaveLength(2);
  });
});
