import { describe, expect, test } from 'vitest';
import { placeMenu, placePopover, placeTooltip } from '../../src/shell/placement';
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
