import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DrawnRows } from '../../src/views/controls/drawnRows.svelte';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
});

const items = (n: number) => Array.from({ length: n }, (_, i) => i);
/** A scroller `fromEnd` pixels above its end. */
const scroller = (fromEnd: number) => ({ scrollHeight: 2000, scrollTop: 2000 - 500 - fromEnd, clientHeight: 500 }) as HTMLElement;

describe('DrawnRows', () => {
  test('the first frame gets the rows in view; the margin below follows it, once', () => {
    const rows = new DrawnRows(40, 900);
    expect(rows.of(items(1000))).toHaveLength(23);
    expect(rows.of(items(1000))).toHaveLength(23);
    vi.advanceTimersByTime(50);
    // 900 px of view and 400 px beyond, 40 px a row.
    expect(rows.of(items(1000))).toHaveLength(33);
    vi.advanceTimersByTime(50);
    expect(rows.count).toBe(33);
  });

  test.each([
    // list length, rows drawn at once, rows drawn after the frame
    [0, 0, 0],
    [10, 10, 10],
    [23, 23, 23],
    [24, 23, 24],
  ])('a list of %i draws %i, then %i', (length, first, after) => {
    const rows = new DrawnRows(40, 900);
    expect(rows.of(items(length))).toHaveLength(first);
    vi.advanceTimersByTime(50);
    expect(rows.of(items(length))).toHaveLength(after);
  });

  test('nearing the end of what is drawn adds a screenful; far from it, or with everything drawn, nothing', () => {
    const rows = new DrawnRows(40, 900);
    rows.more(scroller(1000), 1000);
    expect(rows.count).toBe(23);
    rows.more(scroller(100), 1000);
    expect(rows.count).toBe(56);
    rows.more(scroller(100), 56);
    expect(rows.count).toBe(56);
  });
});
