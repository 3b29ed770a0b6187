import { describe, expect, test } from 'vitest';
import {
  countTitleClick,
  listOrder,
  matchSections,
  nothingMatches,
  visibleSections,
} from '../../src/settings/sections';
import { fileName, passphraseProblem, passphraseReady, suggestedBackupName } from '../../src/settings/backup';
import { counted, logSizeText, megabytes, storageSizeText } from '../../src/settings/sizes';

const desktop = { isMobile: false, isIos: false, diagnosticsUnlocked: false };

describe('settings search', () => {
  const ids = (search: string) => matchSections(visibleSections(desktop), search).map((s) => s.id);
  test.each([
    ['dark', 'appearance'],
    ['dar', 'appearance'],
    ['  DARK ', 'appearance'],
    ['whisper', 'speech'],
    ['relay', 'relay'],
    ['klipy', 'content'],
  ])('"%s" finds %s first', (search, first) => expect(ids(search)[0]).toBe(first));

  test('an empty search matches every visible section; nothing matches nonsense', () => {
    expect(ids('')).toHaveLength(15);
    expect(ids('qqqq')).toEqual([]);
    expect(nothingMatches('qqqq')).toBe('Nothing here matches “qqqq”.');
  });
});

describe('visible sections', () => {
  test.each([
    [desktop, 15, ['diagnostics']],
    [{ ...desktop, diagnosticsUnlocked: true }, 16, []],
    [{ ...desktop, isMobile: true }, 11, ['layout', 'ptt', 'overlay', 'backup', 'diagnostics']],
    [{ ...desktop, isMobile: true, isIos: true }, 10, ['version']],
  ])('%o shows %i', (v, count, absent) => {
    const shown = visibleSections(v).map((s) => s.id);
    expect(shown).toHaveLength(count);
    for (const id of absent) expect(shown).not.toContain(id);
  });

  test('Updates is pinned last in the list', () => {
    const order = listOrder(visibleSections(desktop)).map((s) => s.id);
    expect(order.at(-1)).toBe('version');
    expect(order[0]).toBe('appearance');
  });
});

describe('unlocking Diagnostics', () => {
  test('seven clicks each within 1.5 s unlock; a longer pause starts again', () => {
    const state = { clicks: 0, last: -Infinity };
    const times = [0, 1000, 2000, 3000, 4000, 5600, 6000, 7000, 8000, 9000, 10000, 11000];
    const unlocked = times.map((t) => countTitleClick(state, t));
    // The pause before 5600 restarts the count there: the seventh click is at 11000.
    expect(unlocked.indexOf(true)).toBe(times.indexOf(11000));
  });
});

describe('size texts', () => {
  test.each([
    [1536, '2 kB'],
    [5_242_880, '5.0 MB'],
    [100, '100 B'],
  ])('log %i reads %s', (bytes, text) => expect(logSizeText(bytes)).toBe(text));

  test.each([
    [1536, '1.5 KB'],
    [15_728_640, '15 MB'],
    [1023, '1023 B'],
    [5 * 1024 ** 4 * 2000, '10000 TB'],
  ])('storage %i reads %s', (bytes, text) => expect(storageSizeText(bytes)).toBe(text));

  test.each([
    [41_000_000, '41'],
    [9_950_000, '9.9'],
    [0, '0.0'],
  ])('model bytes %i are %s MB', (bytes, text) => expect(megabytes(bytes)).toBe(text));

  test('counted nouns', () => {
    expect(counted(1, 'file')).toBe('1 file');
    expect(counted(2, 'file')).toBe('2 files');
  });
});

describe('backup files and passphrases', () => {
  test.each([
    ['Ada Lovelace', 'quor-Ada-Lovelace-2026-03-04.quorbak'],
    ['zoë_x!!', 'quor-zoë_x--2026-03-04.quorbak'],
    [null, 'quor-account-2026-03-04.quorbak'],
  ])('%j saves as %s', (name, file) => expect(suggestedBackupName(name, new Date(2026, 2, 4))).toBe(file));

  test.each([
    ['abcdefg', 'abcdefg', 'That is shorter than 8 characters.', false],
    ['abcdefgh', 'abcdefgX', 'Those two do not match.', false],
    ['abcdefgh', '', '', false],
    ['abcdefgh', 'abcdefgh', '', true],
    ['', '', '', false],
  ])('%j / %j', (first, second, problem, ready) => {
    expect(passphraseProblem(first, second)).toBe(problem);
    expect(passphraseReady(first, second)).toBe(ready);
  });

  test('file names split at either slash', () => {
    expect(fileName('/home/a/b.quorbak')).toBe('b.quorbak');
    expect(fileName('C:\\Users\\a\\c.quorbak')).toBe('c.quorbak');
  });
});
