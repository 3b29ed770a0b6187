// How the common languages write hours and minutes, for a window that has no
// pattern kept from an earlier start (its first start, or a new language):
// its first rows write their times from this guess, before Intl has loaded
// the locale's data, and the formatter made after the first paint corrects a
// guess it contradicts (shell/clock). Only tags that Chromium, WebKitGTK
// (ICU 72) and Node (ICU 78) all write so are here (not es-MX or ko-KR,
// which changed between those); others are learnt from Intl.

import type { ClockPattern, Piece } from './clockPattern';

const hour24: Piece = { kind: 'hour', cycle: 'h23', pad: false };
const hour12: Piece = { kind: 'hour', cycle: 'h12', pad: false };
const minute: Piece = { kind: 'minute' };
const text = (text: string): Piece => ({ kind: 'text', text });
const period = (am: string, pm: string): Piece => ({ kind: 'period', am, pm });

const GUESSES: readonly (readonly [Piece[], string])[] = [
  [
    [hour24, text(':'), minute],
    'cs cs-CZ de de-DE en-GB es es-ES fr fr-FR he he-IL it it-IT ja ja-JP nb nb-NO nl nl-NL pl pl-PL pt pt-BR pt-PT ru ru-RU sv sv-SE th th-TH tr tr-TR uk uk-UA vi vi-VN zh zh-CN',
  ],
  [[hour24, text('.'), minute], 'da da-DK fi fi-FI id id-ID'],
  [[hour24, text(' h '), minute], 'fr-CA'],
  [[hour12, text(':'), minute, text(' '), period('AM', 'PM')], 'en en-US'],
  [[hour12, text(':'), minute, text(' '), period('am', 'pm')], 'en-AU en-IN hi hi-IN'],
  [[hour12, text(':'), minute, text(' '), period('a.m.', 'p.m.')], 'en-CA'],
  [[period('上午', '下午'), hour12, text(':'), minute], 'zh-TW'],
];

const BY_TAG = new Map(GUESSES.flatMap(([pieces, tags]) => tags.split(' ').map((tag) => [tag, pieces] as const)));

/** The guessed pattern of `language`, or null for a language not guessed. */
export function guessPattern(language: string): ClockPattern | null {
  const pieces = BY_TAG.get(language);
  return pieces ? { language, pieces } : null;
}

/** Every tag guessed, for checking the guesses against Intl. */
export const GUESSED_TAGS = [...BY_TAG.keys()];
