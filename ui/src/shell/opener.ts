// Hands web addresses and files to the system (default browser, default
// application, file manager). Never throws: a failure is logged and dropped.

import { pluginCall } from './api';

async function hand(label: string, command: string, args: Record<string, unknown>, target: string): Promise<void> {
  try {
    await pluginCall('opener', command, args);
  } catch (error) {
    console.error(label, target, error);
  }
}

export const openUrl = (url: string): Promise<void> => hand('openUrl', 'open_url', { url }, url);
export const openPath = (path: string): Promise<void> => hand('openPath', 'open_path', { path }, path);
export const revealInFolder = (path: string): Promise<void> => hand('revealItemInDir', 'reveal_item_in_dir', { path }, path);
