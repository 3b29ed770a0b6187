import { afterEach, describe, expect, test, vi } from 'vitest';

const FORMAT = { hour: 'numeric', minute: '2-digit' } as const;
const KEY = 'quor.clock-pattern';

/** Every minute of a day, in local time. */
const DAY = Array.from({ length: 24 * 60 }, (_, m) => new Date(2025, 5, 3, Math.floor(m / 60), m % 60));

describe('learnPattern', () => {
  // Each locale's own pattern, checked against Intl on every minute of a day
  // (the learner itself checks only a few).
  test.each(['en-US', 'en-GB', 'de-DE', 'fr-FR', 'es-ES', 'ja-JP', 'ko-KR', 'zh-TW', 'hi-IN', 'en-US-u-hc-h23', 'ja-JP-u-hc-h11', 'de-DE-u-hc-h12'])(
    '%s writes every minute as Intl does',
    async (locale) => {
      const { learnPattern, writeTime } = await import('../../src/shell/clockPattern');
      const format = new Intl.DateTimeFormat(locale, FORMAT);
      const pattern = learnPattern(format, locale);
      expect(pattern).not.toBeNull();
      const wrong = DAY.filter((date) => writeTime(pattern!, date) !== format.format(date));
      expect(wrong.map((date) => format.format(date))).toEqual([]);
    },
  );

  test.each(['ar-EG', 'fa-IR', 'en-US-u-nu-arab'])('%s (other digits) has no pattern', async (locale) => {
    const { learnPattern } = await import('../../src/shell/clockPattern');
    expect(learnPattern(new Intl.DateTimeFormat(locale, FORMAT), locale)).toBeNull();
  });
});

describe('timeOfDay', () => {
  const Real = Intl.DateTimeFormat;
  /** Counts the formatters made from here to the test's end; the count so far. */
  function countFormatters(): () => number {
    let made = 0;
    Intl.DateTimeFormat = class extends Real {
      constructor(...args: ConstructorParameters<typeof Real>) {
        super(...args);
        made++;
      }
    } as typeof Real;
    return () => made;
  }

  afterEach(() => {
    Intl.DateTimeFormat = Real;
    localStorage.clear();
    delete window.__QUOR_TIME_FORMAT__;
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.resetModules();
  });

  const at = new Date(2025, 5, 3, 14, 7).getTime();
  const intl = () => new Intl.DateTimeFormat(undefined, FORMAT).format(at);
  /** The page in a language whose way of writing times is not guessed. */
  const unguessedLanguage = () => vi.spyOn(navigator, 'language', 'get').mockReturnValue('es-MX');

  test('with nothing kept or guessed it uses Intl at once, one formatter for the window, and keeps what it learnt after the frame', async () => {
    unguessedLanguage();
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    const { readPattern } = await import('../../src/shell/clockPattern');
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    const expected = intl();
    const made = countFormatters();
    expect([timeOfDay(at), timeOfDay(at)]).toEqual([expected, expected]);
    // What it writes is learnt once the first screen is drawn, not before.
    expect(readPattern(navigator.language)).toBeNull();
    // Another bundle of the window (its own copy of this module) takes that formatter.
    vi.resetModules();
    const other = await import('../../src/shell/clock.svelte');
    expect(other.timeOfDay(at)).toBe(expected);
    vi.runAllTimers();
    expect(readPattern(navigator.language)).not.toBeNull();
    expect(made()).toBe(1);
  });

  test('a kept pattern writes the first times without Intl; the formatter comes after the frame', async () => {
    const { learnPattern } = await import('../../src/shell/clockPattern');
    localStorage.setItem(KEY, JSON.stringify(learnPattern(new Intl.DateTimeFormat(undefined, FORMAT), navigator.language)));
    vi.resetModules();
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    const expected = [intl(), new Intl.DateTimeFormat(undefined, FORMAT).format(at + 60_000)];
    const made = countFormatters();
    expect([timeOfDay(at), timeOfDay(at + 60_000)]).toEqual(expected);
    expect(made()).toBe(0);
    vi.runAllTimers();
    expect(made()).toBe(1);
  });

  test('a wrong kept pattern is replaced once the formatter is made, and later times come from Intl', async () => {
    const wrong = { language: navigator.language, pieces: [{ kind: 'text', text: 'noon-ish' }] };
    localStorage.setItem(KEY, JSON.stringify(wrong));
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    const { readPattern } = await import('../../src/shell/clockPattern');
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    expect(timeOfDay(at)).toBe('noon-ish');
    vi.runAllTimers();
    expect(timeOfDay(at)).toBe(intl());
    expect(readPattern(navigator.language)?.pieces).not.toEqual(wrong.pieces);
  });

  test('a formatter the window made ahead writes the first times, before any kept pattern; it is the one kept after the frame', async () => {
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    const { learnPattern, readPattern } = await import('../../src/shell/clockPattern');
    const wrong = { language: navigator.language, pieces: [{ kind: 'text', text: 'noon-ish' }] };
    localStorage.setItem(KEY, JSON.stringify(wrong));
    // Another locale than the page's, so its answers show whose they are.
    const early = new Intl.DateTimeFormat('de-DE', FORMAT);
    window.__QUOR_TIME_FORMAT__ = early;
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    const made = countFormatters();
    expect(timeOfDay(at)).toBe('14:07');
    vi.runAllTimers();
    expect(timeOfDay(at + 60_000)).toBe('14:08');
    expect(made()).toBe(0);
    expect(readPattern(navigator.language)).toEqual(learnPattern(early, navigator.language));
  });

  test.each([
    ['not JSON', '{'],
    ['another language', JSON.stringify({ language: 'xx-YY', pieces: [{ kind: 'text', text: 'x' }] })],
    ['an unknown piece', JSON.stringify({ language: 'LANG', pieces: [{ kind: 'second' }] })],
    ['a bad hour cycle', JSON.stringify({ language: 'LANG', pieces: [{ kind: 'hour', cycle: 'h99', pad: false }] })],
  ])('a kept value that is %s is not used', async (_, value) => {
    unguessedLanguage();
    // Its learning after the frame never runs into the next test.
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    localStorage.setItem(KEY, value.replace('LANG', navigator.language));
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    expect(timeOfDay(at)).toBe(intl());
  });
});

describe('guessPattern', () => {
  // Each guess is what Intl learns for its tag here; a wrong one would be
  // written in a window's first rows until the formatter corrects it.
  test('every guessed tag is written as Intl writes it', async () => {
    const { GUESSED_TAGS, guessPattern } = await import('../../src/shell/clockGuess');
    const { learnPattern } = await import('../../src/shell/clockPattern');
    const wrong = GUESSED_TAGS.filter((tag) => JSON.stringify(guessPattern(tag)) !== JSON.stringify(learnPattern(new Intl.DateTimeFormat(tag, FORMAT), tag)));
    expect(wrong).toEqual([]);
    expect(GUESSED_TAGS).toEqual(expect.arrayContaining(['en-US', 'de-DE', 'ja-JP', 'zh-TW']));
  });

  // Tags the engines write differently by ICU version (es-MX, ko-KR), other
  // digits, a chosen hour cycle, no language: learnt from Intl instead.
  test.each(['es-MX', 'ko-KR', 'ar-EG', 'en-US-u-hc-h23', 'de-CH', ''])('%s is not guessed', async (tag) => {
    const { guessPattern } = await import('../../src/shell/clockGuess');
    expect(guessPattern(tag)).toBeNull();
  });
});

describe('rows written from a first way of writing times', () => {
  const at = new Date(2025, 5, 3, 14, 7).getTime();
  const intl = () => new Intl.DateTimeFormat(undefined, FORMAT).format(at);

  afterEach(() => {
    localStorage.clear();
    delete window.__QUOR_TIME_FORMAT__;
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.resetModules();
  });

  /** A guessed language whose guess writes `at` as Intl here does (`right`), or otherwise. */
  async function guessedLanguage(right: boolean): Promise<string> {
    const { guessPattern } = await import('../../src/shell/clockGuess');
    const { writeTime } = await import('../../src/shell/clockPattern');
    const language = ['en-US', 'de-DE', 'ja-JP'].find((tag) => (writeTime(guessPattern(tag)!, new Date(at)) === intl()) === right);
    if (!language) throw new Error(`no guessed language writes ${intl()} ${right ? 'alike' : 'otherwise'}`);
    return language;
  }

  test.each([
    { name: 'a guess that Intl contradicts', right: false, kept: false },
    { name: 'a guess that Intl confirms', right: true, kept: false },
    { name: 'a kept way that Intl contradicts', right: false, kept: true },
  ])('$name: a row shows it first, then what Intl writes; Intl’s way is kept', async ({ right, kept }) => {
    const language = await guessedLanguage(right);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    if (kept) localStorage.setItem(KEY, JSON.stringify({ language, pieces: [{ kind: 'text', text: 'noon-ish' }] }));
    const { guessPattern } = await import('../../src/shell/clockGuess');
    const { learnPattern, readPattern, writeTime } = await import('../../src/shell/clockPattern');
    const { timeOfDay } = await import('../../src/shell/clock.svelte');
    const { watchEffect } = await import('./watchEffect.svelte');
    const expected = intl();
    const first = kept ? 'noon-ish' : writeTime(guessPattern(language)!, new Date(at));
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    const row = watchEffect(() => timeOfDay(at));
    row.flush();
    expect(row.seen).toEqual([first]);
    vi.runAllTimers();
    row.flush();
    row.stop();
    expect(row.seen).toEqual(first === expected ? [expected] : [first, expected]);
    expect(readPattern(language)).toEqual(learnPattern(new Intl.DateTimeFormat(undefined, FORMAT), language));
  });
});
