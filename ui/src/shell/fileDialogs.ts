// The shell's file dialogs: one file to open, or a place to save. Both answer
// null when the user cancels.

import { pluginCall } from './api';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export async function pickFile(filters: FileFilter[]): Promise<string | null> {
  const path = await pluginCall('dialog', 'open', { options: { multiple: false, directory: false, filters } });
  return typeof path === 'string' ? path : null;
}

export async function pickSavePath(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  const path = await pluginCall('dialog', 'save', { options: { defaultPath, filters } });
  return typeof path === 'string' ? path : null;
}
