import { describe, expect, test } from 'vitest';
import { placeMenu, placeOnlinePanel, placePopover, placeSelfMenu, placeTooltip } from '../../src/shell/placement';
import { greyBytes, scanRegion } from '../../src/shell/qrFrames';

describe('placement', () => {
  test.each([
    // x, y, w, h, window w, h -> left, top
    [795, 100, 168, 200, 800, 600, 624, 100],
    [100, 590, 168, 200, 800, 600, 100, 392],
    [2, 2, 168, 200, 800, 600, 8, 8],
    [0, 0, 900, 700, 800, 600, 8, 8],
  ])('menu at (%d, %d)', (x, y, w, h, ww, wh, left, top) => {
    const box = placeMenu(x, y, w, h, ww, wh);
    expect(box).toEqual({ left, top });
  });

  test('a menu 5 px from the right edge ends 8 px inside', () => {
    const { left } = placeMenu(795, 10, 160, 100, 800, 600);
    expect(800 - (left + 160)).toBe(8);
  });

  test.each([
    [400, 500, 300, 400, 1000, 800, 400, 92],
    [400, 100, 300, 400, 1000, 800, 400, 108],
    [900, 700, 300, 400, 1000, 800, 692, 292],
  ])('popover at (%d, %d)', (x, y, w, h, ww, wh, left, top) => {
    expect(placePopover(x, y, w, h, ww, wh)).toEqual({ left, top });
  });

  test('a tooltip at the top of the window opens below its element', () => {
    expect(placeTooltip({ left: 100, top: 2, width: 40, bottom: 30 }, 80, 20, 800, 32)).toEqual({ left: 80, top: 38 });
    expect(placeTooltip({ left: 100, top: 200, width: 40, bottom: 230 }, 80, 20, 800, 32)).toEqual({ left: 80, top: 172 });
  });
});

describe('scanner frames', () => {
  test.each([
    [1, 4000, 3000, 1280, 960],
    [1, 640, 480, 640, 480],
    [0, 640, 480, 384, 384],
    [2, 640, 480, 384, 384],
    [3, 1080, 1920, 720, 1280],
  ])('attempt %d of %dx%d sends %dx%d', (attempt, w, h, width, height) => {
    expect(scanRegion(attempt, w, h)).toMatchObject({ width, height });
  });

  test('the crop is centred', () => {
    expect(scanRegion(0, 640, 480)).toEqual({ sx: 128, sy: 48, sw: 384, sh: 384, width: 384, height: 384 });
  });

  test('grey is (77 R + 150 G + 29 B) / 256, rounded down', () => {
    expect([...greyBytes(new Uint8ClampedArray([255, 255, 255, 255, 255, 0, 0, 255, 0, 0, 255, 0, 10, 20, 30, 255]))]).toEqual([255, 76, 28, 18]);
  });
});

describe('own card menu', () => {
  test.each([
    // A gear near the right edge of a narrow window: the menu ends 8 px inside it.
    { gear: { right: 395, top: 4, bottom: 30 }, inBar: true, width: 400, want: { left: 164, top: 36 } },
    // Its right edge under the gear's when there is room.
    { gear: { right: 300, top: 4, bottom: 30 }, inBar: true, width: 1000, want: { left: 72, top: 36 } },
    // A gear near the left edge: 8 px from it.
    { gear: { right: 100, top: 4, bottom: 30 }, inBar: true, width: 1000, want: { left: 8, top: 36 } },
    // Out of the bar (at a column's foot) it opens above the gear.
    { gear: { right: 300, top: 760, bottom: 786 }, inBar: false, width: 1000, want: { left: 72, bottom: 46 } },
  ])('$gear.right in $width, in the bar: $inBar', ({ gear, inBar, width, want }) => {
    expect(placeSelfMenu(gear, inBar, width, 800)).toEqual(want);
  });
});

describe('online members panel', () => {
  test.each([
    // Below the chip, its right edge under the chip's.
    { chip: { right: 500, top: 100, bottom: 120 }, count: 3, want: { left: 280, top: 126 } },
    // Near the window's foot: above the chip, by its estimated height (40 + 3 · 30).
    { chip: { right: 500, top: 700, bottom: 720 }, count: 3, want: { left: 280, top: 564 } },
    // The estimate stops growing at ten people.
    { chip: { right: 500, top: 500, bottom: 520 }, count: 40, want: { left: 280, top: 154 } },
    // Never past the window's left edge.
    { chip: { right: 100, top: 100, bottom: 120 }, count: 1, want: { left: 8, top: 126 } },
  ])('$count online, chip at $chip.top', ({ chip, count, want }) => {
    expect(placeOnlinePanel(chip, count, 1000, 800)).toEqual(want);
  });
});
