import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, test } from 'vitest';
import { avatarCache, resetAvatarCache } from '../../src/shell/avatarCache.svelte';
import { nameColour } from '../../src/shell/names';
import FriendFace from '../../src/views/friends/FriendFace.svelte';

describe('FriendFace', () => {
  const ann = { accountId: 'acc-ann', username: 'ann lee', avatarHash: null as string | null, online: true };

  test.each([
    ['online, no picture', ann, 'face', false],
    ['offline, no picture', { ...ann, online: false }, 'face offline', false],
    ['a picture covers the initials', { ...ann, avatarHash: 'h1' }, 'face pictured', true],
    ['a picture stays dimmed while offline', { ...ann, avatarHash: 'h1', online: false }, 'face pictured offline', true],
  ])('%s', (_, friend, className, pictured) => {
    resetAvatarCache();
    avatarCache.urls.h1 = 'data:image/png;base64,AA==';
    const target = document.createElement('div');
    const face = mount(FriendFace, { target, props: { friend, size: 40 } });
    flushSync();
    const span = target.querySelector('span')!;
    expect(span.className.replace(/ ?svelte-\S+/g, '')).toBe(className);
    expect(span.textContent).toBe('AL');
    expect(span.style.width).toBe('40px');
    expect(span.style.fontSize).toBe('15px');
    expect(target.querySelector('img')?.getAttribute('src') ?? null).toBe(pictured ? 'data:image/png;base64,AA==' : null);
    expect(span.style.background !== '').toBe(!pictured);
    unmount(face);
  });

  test('a picture that fails to load gives way to the initials on the account colour', () => {
    resetAvatarCache();
    avatarCache.urls.h1 = 'data:image/png;base64,broken';
    const target = document.createElement('div');
    const face = mount(FriendFace, { target, props: { friend: { ...ann, avatarHash: 'h1' } } });
    flushSync();
    target.querySelector('img')!.dispatchEvent(new Event('error'));
    flushSync();
    const span = target.querySelector('span')!;
    expect(target.querySelector('img')).toBeNull();
    expect(span.className.replace(/ ?svelte-\S+/g, '')).toBe('face');
    const probe = document.createElement('span');
    probe.style.background = nameColour('acc-ann');
    expect(span.style.background).toBe(probe.style.background);
    unmount(face);
  });
});
