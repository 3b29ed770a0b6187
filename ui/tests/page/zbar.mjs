// QR codes read back from images with zbarimg (zbar-tools).

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';

export const ZBARIMG = '/usr/bin/zbarimg';

/** Why QR tests cannot run here, or false. */
export const zbarMissing = () => (existsSync(ZBARIMG) ? false : 'zbarimg (zbar-tools) is not installed');

/** Decodes the QR code of an image file (PNG or PGM) with zbarimg; null when none is found. */
export function zbar(file) {
  try {
    return execFileSync(ZBARIMG, ['--raw', '-q', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().replace(/\n$/, '');
  } catch {
    return null;
  }
}
