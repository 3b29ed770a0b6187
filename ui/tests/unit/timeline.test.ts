import { describe, expect, test } from 'vitest';
import type { Message } from '../../src/shell/records';
import { dayLabel, reuseRows, timelineRows } from '../../src/shell/timeline';

const now = new Date(2026, 5, 15, 12, 0, 0);
const at = (day: number, h: number, m: number, s = 0) => new Date(2026, 5, day, h, m, s).getTime();
const message = (id: string, author: string, timestampMs: number): Message => ({ id, channelId: 'c', authorNodeId: author, timestampMs, text: id });

describe('timelineRows', () => {
  test.each([
    ['4 min 59 s apart group', [message('a', 'n1', at(15, 10, 0)), message('b', 'n1', at(15, 10, 4, 59))], [false, true]],
    ['5 min apart do not', [message('a', 'n1', at(15, 10, 0)), message('b', 'n1', at(15, 10, 5))], [false, false]],
    ['another author breaks the run', [message('a', 'n1', at(15, 10, 0)), message('b', 'n2', at(15, 10, 1)), message('c', 'n2', at(15, 10, 2))], [false, false, true]],
  ])('%s', (_, messages, grouped) => {
    const rows = timelineRows(messages, now);
    expect(rows[0]).toMatchObject({ kind: 'day', label: 'Today' });
    expect(rows.slice(1).map((r) => r.kind === 'message' && r.grouped)).toEqual(grouped);
  });

  test('midnight splits the run with a day row', () => {
    const rows = timelineRows([message('a', 'n1', at(14, 23, 59)), message('b', 'n1', at(15, 0, 1))], now);
    expect(rows.map((r) => (r.kind === 'day' ? r.label : `${r.key}:${r.grouped}`))).toEqual(['Yesterday', 'a:false', 'Today', 'b:false']);
  });

  test('a day row stands before each change of day, the first and last instants of a day included, also out of order', () => {
    const messages = [
      message('a', 'n1', at(13, 0, 0)),
      message('b', 'n1', at(13, 23, 59, 59)),
      message('c', 'n1', at(15, 9, 0)),
      message('d', 'n1', at(13, 12, 0)),
      message('e', 'n1', at(14, 0, 0)),
    ];
    const dayOf = (ms: number) => `day-${new Date(ms).toDateString()}`;
    expect(timelineRows(messages, now).map((r) => r.key)).toEqual([
      dayOf(at(13, 0, 0)), 'a', 'b', dayOf(at(15, 0, 0)), 'c', dayOf(at(13, 0, 0)), 'd', dayOf(at(14, 0, 0)), 'e',
    ]);
  });
});

describe('dayLabel', () => {
  test('last year shows the year, this year not', () => {
    expect(dayLabel(new Date(2025, 5, 15).getTime(), now)).toContain('2025');
    expect(dayLabel(new Date(2026, 2, 3).getTime(), now)).not.toContain('2026');
    expect(dayLabel(at(15, 0, 0), now)).toBe('Today');
    expect(dayLabel(at(14, 0, 0), now)).toBe('Yesterday');
    expect(dayLabel(at(13, 23, 59), now)).not.toBe('Yesterday');
  });
});

describe('reuseRows', () => {
  test('unchanged rows keep their objects; changed and new ones are the new objects', () => {
    const a = message('a', 'n1', at(15, 10, 0));
    const b = message('b', 'n1', at(15, 10, 1));
    const first = timelineRows([a, b], now);
    const older = message('o', 'n1', at(15, 9, 59));
    const edited = { ...b, text: 'edited' };
    const second = reuseRows(first, timelineRows([older, a, edited], now));
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toMatchObject({ key: 'o', grouped: false });
    // "a" now continues the run of "o": its grouping changed, so it is a new row.
    expect(second[2]).not.toBe(first[1]);
    expect(second[2]).toMatchObject({ key: 'a', grouped: true });
    expect(second[3]).not.toBe(first[2]);
    const third = reuseRows(second, timelineRows([older, a, edited], now));
    third.forEach((row, i) => expect(row).toBe(second[i]));
  });
});
