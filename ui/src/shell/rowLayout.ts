// Where the rows of a long list sit, from heights measured where rows were
// drawn and guessed where they were not, so a list draws only the rows near
// its view and stands the rest in as empty space.

/** The guess for a kind with nothing measured yet. */
const FIRST_GUESS_PX = 48;

/** Rows of one kind have similar heights: an unmeasured row is guessed at the mean of its kind. */
export class RowHeights {
  private readonly measured = new Map<string, { kind: string; height: number }>();
  private readonly sums = new Map<string, { total: number; count: number }>();

  /** Records a drawn row's height; false when it was already known. */
  measure(key: string, kind: string, height: number): boolean {
    const before = this.measured.get(key);
    if (before?.kind === kind && before.height === height) return false;
    if (before) this.add(before.kind, -before.height, -1);
    this.add(kind, height, 1);
    this.measured.set(key, { kind, height });
    return true;
  }

  heightOf(key: string, kind: string): number {
    const known = this.measured.get(key);
    if (known?.kind === kind) return known.height;
    const sum = this.sums.get(kind);
    return sum?.count ? sum.total / sum.count : FIRST_GUESS_PX;
  }

  private add(kind: string, height: number, count: number): void {
    const sum = this.sums.get(kind) ?? { total: 0, count: 0 };
    sum.total += height;
    sum.count += count;
    this.sums.set(kind, sum);
  }
}

/** The top of every row and, last, the height of them all. */
export function rowOffsets(count: number, heightAt: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightAt(i);
  return offsets;
}

/** The row that holds `y` (the first at or above 0, the last past the end); -1 for no rows. */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count === 0) return -1;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** The rows from `top` to `bottom` as [first, last]; null for no rows. */
export function rowsBetween(offsets: Float64Array, top: number, bottom: number): [number, number] | null {
  const first = rowAt(offsets, top);
  if (first < 0) return null;
  return [first, Math.max(first, rowAt(offsets, bottom))];
}

/** Rows drawn past the view's edge, so the list can scroll before more are drawn. */
export const DRAWN_BEYOND_VIEW_PX = 400;

/**
 * How many rows of at least `rowPx` fill a view of `viewPx` and the margin
 * beyond it: what a long list draws before the reader has scrolled at all.
 */
export function screenfulOfRows(rowPx: number, viewPx: number): number {
  return Math.max(1, Math.ceil((viewPx + DRAWN_BEYOND_VIEW_PX) / rowPx));
}
