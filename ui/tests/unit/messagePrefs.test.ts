import { describe, expect, test } from 'vitest';
import { animatedEmojiStore, embedAutoloadStore, setAnimatedEmoji, setEmbedAutoload } from '../../src/shell/stores/messagePrefs.svelte';

describe('message switches', () => {
  test.each([
    ['quor.animated-emoji', () => animatedEmojiStore.animated, setAnimatedEmoji],
    ['quor.embed-autoload', () => embedAutoloadStore.autoload, setEmbedAutoload],
  ] as const)('%s is on by default, stored as on/off and followed across windows', (key, read, set) => {
    expect(read()).toBe(true);
    set(false);
    expect([read(), localStorage.getItem(key)]).toEqual([false, 'off']);
    set(true);
    expect(localStorage.getItem(key)).toBe('on');
    // Another window turns it off; anything but "off" reads as on.
    localStorage.setItem(key, 'off');
    window.dispatchEvent(new StorageEvent('storage', { key }));
    expect(read()).toBe(false);
    localStorage.setItem(key, 'nonsense');
    window.dispatchEvent(new StorageEvent('storage', { key }));
    expect(read()).toBe(true);
  });
});
