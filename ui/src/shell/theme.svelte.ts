// The theme store: colour theme, tone and accent of this window, applied to
// the root element's attributes and inline custom properties.

import { findAccent } from './accents';
import { followStorage } from './crossWindow';
import {
  PREF,
  readAccent,
  readThemeChoice,
  readTone,
  writeAccent,
  writeThemeChoice,
  writeTone,
  type ThemeChoice,
  type Tone,
} from './prefs';

export const themeStore = $state({
  choice: readThemeChoice() as ThemeChoice,
  tone: readTone() as Tone,
  accent: readAccent(),
});

const ACCENT_PROPERTIES = [
  '--accent',
  '--accent-text',
  '--accent-soft',
  '--accent-ink',
  '--accent-wash',
  '--bubble-mine',
] as const;

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  try {
    return typeof matchMedia === 'function' ? matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** "light" or "dark"; a system whose preference cannot be read counts as dark. */
export function resolvedTheme(): 'light' | 'dark' {
  if (themeStore.choice !== 'system') return themeStore.choice;
  const query = darkQuery();
  return !query || query.matches ? 'dark' : 'light';
}

const mix = (colour: string, percent: number, other: string): string =>
  `color-mix(in srgb, ${colour} ${percent}%, ${other})`;

function applyAccent(theme: 'light' | 'dark'): void {
  const style = document.documentElement.style;
  const accent = themeStore.accent === 'default' ? undefined : findAccent(themeStore.accent);
  if (!accent) {
    for (const property of ACCENT_PROPERTIES) style.removeProperty(property);
    return;
  }
  const c = accent.colour;
  const dark = theme === 'dark';
  style.setProperty('--accent', c);
  style.setProperty('--accent-text', dark ? mix(c, 62, 'white') : mix(c, 82, 'black'));
  style.setProperty('--accent-soft', mix(c, 65, 'white'));
  style.setProperty('--accent-ink', mix(c, 28, 'black'));
  style.setProperty('--accent-wash', mix(c, 11, 'var(--base-elevated)'));
  style.setProperty('--bubble-mine', mix(c, dark ? 17 : 13, 'var(--bubble-them)'));
}

export function applyTheme(): void {
  const root = document.documentElement;
  const theme = resolvedTheme();
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-tone', themeStore.tone);
  applyAccent(theme);
}

export function setThemeChoice(choice: ThemeChoice): void {
  themeStore.choice = choice;
  applyTheme();
  writeThemeChoice(choice);
}

export function setTone(tone: Tone): void {
  themeStore.tone = tone;
  applyTheme();
  writeTone(tone);
}

export function setAccent(key: string): void {
  themeStore.accent = findAccent(key) ? key : 'default';
  applyTheme();
  writeAccent(themeStore.accent);
}

/**
 * Applies the theme now and keeps it current: system light/dark changes
 * while the choice is "system", and changes made in other windows.
 */
export function followTheme(): () => void {
  applyTheme();
  const query = darkQuery();
  const onSystemChange = () => {
    if (themeStore.choice === 'system') applyTheme();
  };
  query?.addEventListener('change', onSystemChange);
  const reread = () => {
    themeStore.choice = readThemeChoice();
    themeStore.tone = readTone();
    themeStore.accent = readAccent();
    applyTheme();
  };
  const stops = [PREF.theme, PREF.tone, PREF.accent].map((key) => followStorage(key, reread));
  return () => {
    query?.removeEventListener('change', onSystemChange);
    stops.forEach((stop) => stop());
  };
}
