// The widths of the resizable columns, one store for the page: changed live
// while dragging and written to storage only when a change is done.

import { PANEL_BOUNDS, readPanelWidth, writePanelWidth } from '../../shell/prefs';

export const panelSizes = $state({ channels: readPanelWidth('channels') });

export type Panel = keyof typeof panelSizes;

export function clampPanelWidth(panel: Panel, width: number): number {
  const { min, max } = PANEL_BOUNDS[panel];
  return Math.round(Math.min(max, Math.max(min, width)));
}

export function setPanelWidth(panel: Panel, width: number): void {
  panelSizes[panel] = clampPanelWidth(panel, width);
}

export function savePanelWidth(panel: Panel): void {
  writePanelWidth(panel, panelSizes[panel]);
}

export function resetPanelWidth(panel: Panel): void {
  panelSizes[panel] = PANEL_BOUNDS[panel].initial;
  savePanelWidth(panel);
}
