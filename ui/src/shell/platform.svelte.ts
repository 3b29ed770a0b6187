// Which platform the page runs on: guessed from the user agent at load, then
// taken from the native `platform` command.

import { api } from './api';

export const platformStore = $state({ key: '', isMobile: false, isMac: false, isIos: false });

/** The first match wins, in this order; case-insensitive. */
export function guessPlatform(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes('android')) return 'android';
  if (/iphone|ipad|ipod/.test(ua)) return 'ios';
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('mac os')) return 'darwin';
  return '';
}

export function markPlatform(key: string): void {
  platformStore.key = key;
  platformStore.isMobile = key.startsWith('android') || key.startsWith('ios');
  platformStore.isMac = key.startsWith('darwin');
  platformStore.isIos = key.startsWith('ios');
  document.documentElement.setAttribute('data-platform', key);
}

/** Takes the native platform key; a failure keeps the guess. */
export async function loadPlatform(): Promise<void> {
  try {
    markPlatform(await api.platform());
  } catch {
    // Keep the user-agent guess.
  }
}
