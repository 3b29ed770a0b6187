// Where the QR lens looks: the screen area inside its frame and above its
// bar, in physical pixels, from the window's outer place and size.

import type { Place, Size } from '../../shell/prefs';

/** The frame's border and the bar's height in CSS pixels; the markup uses the same. */
export const LENS_INSET_PX = 10;
export const LENS_BAR_PX = 44;

export interface ScreenArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function lensArea(scale: number, place: Place, size: Size): ScreenArea {
  const inset = Math.round(LENS_INSET_PX * scale);
  const bar = Math.round(LENS_BAR_PX * scale);
  return {
    x: place.x + inset,
    y: place.y + inset,
    width: Math.max(1, size.width - 2 * inset),
    height: Math.max(1, size.height - inset - bar),
  };
}
