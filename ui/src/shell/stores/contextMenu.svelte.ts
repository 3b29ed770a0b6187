// The page's one context menu: where it is open and what it offers.

export interface MenuButton {
  label: string;
  danger?: boolean;
  disabled?: boolean;
  action: () => void;
}

export interface MenuSlider {
  kind: 'slider';
  label: string;
  min: number;
  max: number;
  step: number;
  get: () => number;
  set: (value: number) => void;
  format: (value: number) => string;
  resetTo?: number;
}

export type MenuItem = MenuButton | MenuSlider;

export const contextMenuStore = $state({ open: false, x: 0, y: 0, items: [] as MenuItem[] });

export const isSlider = (item: MenuItem): item is MenuSlider => 'kind' in item && item.kind === 'slider';

/** Opens the menu at the event's pointer; an empty list opens nothing. */
export function openContextMenu(event: MouseEvent, items: MenuItem[]): void {
  if (items.length === 0) return;
  event.preventDefault();
  event.stopPropagation();
  contextMenuStore.items = items;
  contextMenuStore.x = event.clientX;
  contextMenuStore.y = event.clientY;
  contextMenuStore.open = true;
}

export function closeContextMenu(): void {
  contextMenuStore.open = false;
  contextMenuStore.items = [];
}
