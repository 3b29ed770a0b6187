// A message's time of day as the locale writes it, hours and minutes. Intl
// loads the locale's data on its first use, tens of milliseconds of a
// window's start; so the way it wrote times last time is kept in local
// storage, a window's first rows write their times from that, and the
// formatter is made once the first screen is drawn. A kept way that no longer
// matches is replaced, and the rows written with it are written again. A
// formatter the window made ahead (shell/timeFormat) is used at once.

import { afterPaint } from './afterPaint';
import { KEY, learnPattern, pageLanguage, readPattern, writeTime, type ClockPattern } from './clockPattern';
import { writeJson } from './storage';
import { newTimeFormat, timeFormatMadeEarly } from './timeFormat';

let formatter: Intl.DateTimeFormat | null = null;
let kept: ClockPattern | null | undefined;
let refreshing = false;
/** Bumped when the kept pattern turns out wrong: the times written with it are written again. */
const written = $state({ version: 0 });

function makeFormatter(): Intl.DateTimeFormat {
  const format = timeFormatMadeEarly() ?? newTimeFormat();
  const learnt = learnPattern(format, pageLanguage());
  if (JSON.stringify(learnt) !== JSON.stringify(kept ?? null)) {
    writeJson(KEY, learnt);
    if (kept) written.version++;
  }
  formatter = format;
  return format;
}

/** Makes the formatter, and learns its pattern for the next start, once the first screen is drawn. */
function makeAfterPaint(): void {
  if (refreshing) return;
  refreshing = true;
  afterPaint(() => {
    if (!formatter) makeFormatter();
  });
}

/** A message's time in the local time format, hours and minutes. */
export function timeOfDay(ms: number): string {
  void written.version;
  if (formatter) return formatter.format(ms);
  const early = timeFormatMadeEarly();
  if (early) {
    makeAfterPaint();
    return early.format(ms);
  }
  kept ??= readPattern(pageLanguage());
  if (!kept) return makeFormatter().format(ms);
  makeAfterPaint();
  return writeTime(kept, new Date(ms));
}
