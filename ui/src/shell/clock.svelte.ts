// A message's time of day as the locale writes it, hours and minutes. Intl
// loads the locale's data on its first use, tens of milliseconds of a
// window's start; so the way it wrote times last time is kept in local
// storage (or, with none kept, guessed from the language: shell/clockGuess),
// a window's first rows write their times from that, and the formatter is
// made once the first screen is drawn. A way that does not match it is
// replaced, and the rows written with it are written again. With neither,
// the rows use the window's formatter at once (its data loaded off this
// thread ahead: shell/timeFormat). A formatter another bundle of the window
// made is used at once.

import { afterPaint } from './afterPaint';
import { guessPattern } from './clockGuess';
import { KEY, learnPattern, pageLanguage, readPattern, writeTime, type ClockPattern } from './clockPattern';
import { writeJson } from './storage';
import { madeTimeFormat, windowTimeFormat } from './timeFormat';

let formatter: Intl.DateTimeFormat | null = null;
/** The way the first times are written: kept from the last start, or guessed. */
let first: ClockPattern | null | undefined;
let learning = false;
/** Bumped when the first way turns out wrong: the times written with it are written again. */
const written = $state({ version: 0 });

const same = (a: ClockPattern | null, b: ClockPattern | null) => JSON.stringify(a) === JSON.stringify(b);

/** Once the first screen is drawn: the formatter, and its pattern kept for the next start. */
function learnAfterPaint(): void {
  // Rendered without a page (a server render), there is no frame to wait for, nor a next start.
  if (learning || typeof document === 'undefined') return;
  learning = true;
  afterPaint(() => {
    formatter ??= windowTimeFormat();
    const language = pageLanguage();
    const learnt = learnPattern(formatter, language);
    if (!same(learnt, readPattern(language))) writeJson(KEY, learnt);
    if (first && !same(learnt, first)) written.version++;
  });
}

/** A message's time in the local time format, hours and minutes. */
export function timeOfDay(ms: number): string {
  void written.version;
  formatter ??= madeTimeFormat();
  if (!formatter && first === undefined) {
    const language = pageLanguage();
    first = readPattern(language) ?? guessPattern(language);
  }
  learnAfterPaint();
  if (formatter) return formatter.format(ms);
  if (first) return writeTime(first, new Date(ms));
  formatter = windowTimeFormat();
  return formatter.format(ms);
}
