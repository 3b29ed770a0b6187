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

/** The own card's menu: 228 px wide, under the gear's right edge and inside the window. */
export const SELF_MENU_WIDTH = 228;

/** Below the gear in the title bar (a top), above it elsewhere (a bottom, from the window's foot). */
export function placeSelfMenu(
  gear: { right: number; top: number; bottom: number },
  inBar: boolean,
  windowWidth: number,
  windowHeight: number,
): { left: number; top?: number; bottom?: number } {
  const left = Math.max(EDGE, Math.min(gear.right - SELF_MENU_WIDTH, windowWidth - SELF_MENU_WIDTH - EDGE));
  return inBar ? { left, top: gear.bottom + 6 } : { left, bottom: windowHeight - gear.top + 6 };
}

/** The online members' panel: 220 px wide. */
export const ONLINE_PANEL_WIDTH = 220;

/** Under the chip, or above it when the panel's estimated height would pass the window's foot. */
export function placeOnlinePanel(chip: { right: number; top: number; bottom: number }, count: number, windowWidth: number, windowHeight: number): Box {
  const left = Math.max(EDGE, Math.min(chip.right - ONLINE_PANEL_WIDTH, windowWidth - ONLINE_PANEL_WIDTH - EDGE));
  const height = 40 + Math.min(count, 10) * 30;
  const below = chip.bottom + 6;
  return { left, top: below + height > windowHeight - EDGE ? Math.max(EDGE, chip.top - 6 - height) : below };
}
