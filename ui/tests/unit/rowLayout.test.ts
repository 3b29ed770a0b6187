import { describe, expect, test } from 'vitest';
import { RowHeights, rowAt, rowOffsets, rowsBetween } from '../../src/shell/rowLayout';

describe('RowHeights', () => {
  test('an unmeasured row is guessed at the mean of its kind; a row measured again under another kind moves between the means', () => {
    const heights = new RowHeights();
    const first = heights.heightOf('x', 'message');
    heights.measure('a', 'message', 60);
    heights.measure('b', 'message', 80);
    heights.measure('d', 'day', 30);
    expect(heights.heightOf('x', 'message')).toBe(70);
    expect(heights.heightOf('y', 'day')).toBe(30);
    expect(heights.heightOf('z', 'grouped')).toBe(first);
    expect(heights.measure('a', 'message', 60)).toBe(false);
    // "b" joined the run above it: it is now a grouped row of another height.
    expect(heights.measure('b', 'grouped', 24)).toBe(true);
    expect(heights.heightOf('x', 'message')).toBe(60);
    expect(heights.heightOf('x', 'grouped')).toBe(24);
    expect(heights.heightOf('b', 'grouped')).toBe(24);
  });
});

describe('rows by place', () => {
  // Rows of 10, 20 and 30 px: tops at 0, 10 and 30, 60 in all.
  const offsets = rowOffsets(3, (i) => [10, 20, 30][i]);

  test('offsets add up the heights', () => {
    expect([...offsets]).toEqual([0, 10, 30, 60]);
  });

  test.each([
    [-5, 0],
    [0, 0],
    [9.5, 0],
    [10, 1],
    [59, 2],
    [500, 2],
  ])('the row at %d px is %d', (y, row) => {
    expect(rowAt(offsets, y)).toBe(row);
  });

  test.each([
    [0, 5, [0, 0]],
    [5, 35, [0, 2]],
    [-100, 1000, [0, 2]],
    [40, 45, [2, 2]],
  ])('rows between %d and %d px', (top, bottom, range) => {
    expect(rowsBetween(offsets, top, bottom)).toEqual(range);
  });

  test('no rows, no range', () => {
    expect(rowAt(rowOffsets(0, () => 1), 0)).toBe(-1);
    expect(rowsBetween(rowOffsets(0, () => 1), 0, 100)).toBeNull();
  });
});
