import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { followTheme, setAccent, setThemeChoice, setTone, themeStore } from '../../src/shell/theme.svelte';

/** A colour-scheme query whose answer the test flips. */
function systemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return (next: boolean) => {
    dark = next;
    listeners.forEach((fn) => fn());
  };
}

const root = document.documentElement;
const attrs = () => [root.getAttribute('data-theme'), root.getAttribute('data-tone')];
const prop = (name: string) => root.style.getPropertyValue(name);

let stop = () => {};
beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('style');
  themeStore.choice = 'system';
  themeStore.tone = 'neutral';
  themeStore.accent = 'default';
});
afterEach(() => stop());

describe('theme', () => {
  test('"system" follows the system at once; a chosen theme does not', () => {
    const flip = systemScheme(false);
    stop = followTheme();
    expect(attrs()).toEqual(['light', 'neutral']);
    flip(true);
    expect(attrs()).toEqual(['dark', 'neutral']);
    setThemeChoice('light');
    flip(false);
    flip(true);
    expect(attrs()).toEqual(['light', 'neutral']);
    expect(localStorage.getItem('quor.theme')).toBe('light');
  });

  test('without the colour-scheme query the system counts as dark', () => {
    window.matchMedia = undefined as unknown as typeof window.matchMedia;
    stop = followTheme();
    expect(attrs()).toEqual(['dark', 'neutral']);
  });

  test('"Sky" mixes its text colour by theme without another choice', () => {
    systemScheme(true);
    stop = followTheme();
    setAccent('blue');
    expect(prop('--accent')).toBe('#1d9bf0');
    expect(prop('--accent-text')).toBe('color-mix(in srgb, #1d9bf0 62%, white)');
    expect(prop('--bubble-mine')).toBe('color-mix(in srgb, #1d9bf0 17%, var(--bubble-them))');
    setThemeChoice('light');
    expect(prop('--accent-text')).toBe('color-mix(in srgb, #1d9bf0 82%, black)');
    expect(prop('--bubble-mine')).toBe('color-mix(in srgb, #1d9bf0 13%, var(--bubble-them))');
    expect(prop('--accent-ink')).toBe('color-mix(in srgb, #1d9bf0 28%, black)');
    expect(localStorage.getItem('quor.accent')).toBe('blue');
  });

  test('an unknown stored accent leaves the style sheet in charge', () => {
    systemScheme(true);
    stop = followTheme();
    setAccent('teal');
    expect(prop('--accent')).toBe('#149a9a');
    localStorage.setItem('quor.accent', 'neon');
    window.dispatchEvent(new StorageEvent('storage', { key: 'quor.accent' }));
    expect(themeStore.accent).toBe('default');
    for (const name of ['--accent', '--accent-text', '--accent-soft', '--accent-ink', '--accent-wash', '--bubble-mine']) {
      expect(prop(name)).toBe('');
    }
  });

  test('another window’s tone is applied here', () => {
    systemScheme(false);
    stop = followTheme();
    localStorage.setItem('quor.tone', 'warm');
    localStorage.setItem('quor.theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'quor.tone' }));
    expect(attrs()).toEqual(['dark', 'warm']);
    setTone('neutral');
    expect(localStorage.getItem('quor.tone')).toBe('neutral');
  });
});
