// Where floating panels go: kept inside the window with an 8-pixel margin.

export const EDGE = 8;

export interface Box {
  left: number;
  top: number;
}

/** A context menu opened at (x, y). */
export function placeMenu(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): Box {
  return {
    left: Math.max(EDGE, Math.min(x, windowWidth - width - EDGE)),
    top: Math.max(EDGE, Math.min(y, windowHeight - height - EDGE)),
  };
}

/** The emoji popover: above the point, below it when there is no room. */
export function placePopover(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): Box {
  let top = y - height - EDGE;
  if (top < EDGE) top = Math.min(y + EDGE, windowHeight - height - EDGE);
  return { left: Math.min(Math.max(EDGE, x), windowWidth - width - EDGE), top };
}

/** A tooltip over an element: centred above it, below it when the title bar is in the way. */
export function placeTooltip(
  element: { left: number; top: number; width: number; bottom: number },
  tipWidth: number,
  tipHeight: number,
  windowWidth: number,
  titlebarHeight: number,
): Box {
  const left = Math.max(EDGE, Math.min(element.left + element.width / 2 - tipWidth / 2, windowWidth - tipWidth - EDGE));
  let top = element.top - tipHeight - EDGE;
  if (top < titlebarHeight + EDGE) top = element.bottom + EDGE;
  return { left, top };
}
