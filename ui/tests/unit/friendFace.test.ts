import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, test } from 'vitest';
import { avatarCache, resetAvatarCache } from '../../src/shell/avatarCache.svelte';
import { nameColourClass } from '../../src/shell/nameColourClass';
import { nameColour } from '../../src/shell/names';
import FriendFace from '../../src/views/friends/FriendFace.svelte';

describe('FriendFace', () => {
  const ann = { accountId: 'acc-ann', username: 'ann lee', avatarHash: null as string | null, online: true };
  const hue = nameColourClass('acc-ann');
  /** The face's background as drawn, against the account's colour as an inline style would draw it. */
  const onColour = (span: HTMLElement, colour: string | null) => {
    const probe = document.body.appendChild(document.createElement('span'));
    if (colour) probe.style.background = colour;
    expect(getComputedStyle(span).backgroundColor).toBe(getComputedStyle(probe).backgroundColor);
    probe.remove();
  };

  test.each([
    ['online, no picture', ann, `face size-40 ${hue}`, false],
    ['offline, no picture', { ...ann, online: false }, `face size-40 ${hue} offline`, false],
    ['a picture covers the initials', { ...ann, avatarHash: 'h1' }, 'face size-40 pictured', true],
    ['a picture stays dimmed while offline', { ...ann, avatarHash: 'h1', online: false }, 'face size-40 pictured offline', true],
  ])('%s', (_, friend, className, pictured) => {
    resetAvatarCache();
    avatarCache.urls.h1 = 'data:image/png;base64,AA==';
    const target = document.body.appendChild(document.createElement('div'));
    const face = mount(FriendFace, { target, props: { friend, size: 40 } });
    flushSync();
    const span = target.querySelector('span')!;
    expect(span.className.replace(/ ?svelte-\S+/g, '')).toBe(className);
    expect(span.textContent).toBe('AL');
    expect(target.querySelector('img')!.getAttribute('src')).toBe(pictured ? 'data:image/png;base64,AA==' : null);
    // A face without a picture is on its account's colour; one with a picture shows nothing behind it.
    onColour(span, pictured ? null : nameColour('acc-ann'));
    unmount(face);
    target.remove();
  });

  test('a picture that fails to load gives way to the initials on the account colour, and is not asked for again', () => {
    resetAvatarCache();
    avatarCache.urls.h1 = 'data:image/png;base64,broken';
    const target = document.body.appendChild(document.createElement('div'));
    const face = mount(FriendFace, { target, props: { friend: { ...ann, avatarHash: 'h1' } } });
    flushSync();
    // Errors do not bubble: the face hears it on its way down, as a browser sends it.
    target.querySelector('img')!.dispatchEvent(new Event('error'));
    flushSync();
    const span = target.querySelector('span')!;
    expect(target.querySelector('img')!.hasAttribute('src')).toBe(false);
    expect(span.className.replace(/ ?svelte-\S+/g, '')).toBe(`face size-36 ${hue}`);
    onColour(span, nameColour('acc-ann'));
    expect(avatarCache.urls.h1).toBeNull();
    unmount(face);
    target.remove();
  });
});
