// The window's shape: viewport width, layout, the chat pane on narrow windows
// with its history entry, remembered size and place, the friends window's
// corner, and the wallpaper.

import { api, convertFileSrc, errorText } from './api';
import { appWindow, type Monitor } from './appWindow';
import { platformStore } from './platform.svelte';
import {
  readFriendsCorner,
  readPlace,
  readSize,
  writeFriendsCorner,
  writePlace,
  writeSize,
  type Corner,
} from './prefs';
import type { Layout } from './records';
import type { WindowRole } from './role';
import { navStore, panelsStore } from './stores/navigation.svelte';

export const viewportStore = $state({ width: 1280 });
export const layoutStore = $state({ shape: 'corvane' as Layout });
export const wallpaperStore = $state({ url: null as string | null, busy: false, error: '' });
export const cornerStore = $state({ corner: readFriendsCorner() });

export const NARROW_WIDTH = 640;
export const WIDE_WIDTH = 1000;
export const isNarrow = (): boolean => viewportStore.width <= NARROW_WIDTH;
export const isWide = (): boolean => viewportStore.width >= WIDE_WIDTH;

/** Binds the viewport width to the window's inner width. */
export function watchViewport(): () => void {
  const update = () => {
    viewportStore.width = window.innerWidth;
  };
  update();
  window.addEventListener('resize', update);
  return () => window.removeEventListener('resize', update);
}

// Layout.

export function initLayout(role: WindowRole): void {
  layoutStore.shape = role.kind === 'friends' ? 'lindove' : 'corvane';
}

export function applyLayout(shape: Layout): void {
  if (shape === layoutStore.shape) return;
  layoutStore.shape = shape;
  if (shape === 'lindove') navStore.view = 'servers';
}

export async function loadLayout(): Promise<void> {
  try {
    applyLayout((await api.getSettings()).layout);
  } catch {
    // Keep the current shape.
  }
}

export async function changeLayout(shape: Layout): Promise<void> {
  await api.setLayout(shape);
  applyLayout(shape);
}

// The chat pane of narrow windows, backed by one history entry.

let pushed = false;

export function openChatPane(): void {
  panelsStore.pane = 'chat';
  if (isNarrow() && !pushed) {
    history.pushState({ quorPane: 'chat' }, '');
    pushed = true;
  }
}

export function backToChannels(): void {
  if (pushed) history.back();
  else panelsStore.pane = 'channels';
}

export function watchHistory(): () => void {
  const onPop = () => {
    pushed = false;
    if (panelsStore.pane === 'chat') panelsStore.pane = 'channels';
  };
  window.addEventListener('popstate', onPop);
  return () => window.removeEventListener('popstate', onPop);
}

// Remembered size and place.

export function windowMemory(name: string) {
  return {
    loadPlace: () => readPlace(name),
    savePlace: (x: number, y: number) => writePlace(name, x, y),
    loadSize: () => readSize(name),
    saveSize: (width: number, height: number) => writeSize(name, width, height),
  };
}

/** Whether a monitor's work area holds the point (with the frame's shadow slack on the left). */
export function onSomeScreen(x: number, y: number, monitors: readonly Monitor[]): boolean {
  return monitors.some(({ workArea: a, scaleFactor }) => {
    const slack = Math.round(8 * scaleFactor);
    return x >= a.x - slack && y >= a.y && x < a.x + a.width && y < a.y + a.height;
  });
}

const ignore = () => {};

async function restorePlace(name: string): Promise<void> {
  const place = readPlace(name);
  if (!place) return;
  const monitors = await appWindow.availableMonitors();
  if (onSomeScreen(place.x, place.y, monitors)) await appWindow.setPosition(place);
}

async function restoreSize(name: string): Promise<void> {
  const size = readSize(name);
  if (size) await appWindow.setSize(size);
}

/** A window that cannot be put back stays where the system put it; the log says why. */
const unrestored = (what: string) => (failure: unknown) => console.warn(`the main window's ${what} was not restored`, failure);

export async function restoreMainWindow(): Promise<void> {
  await restoreSize('main').catch(unrestored('size'));
  await restorePlace('main').catch(unrestored('place'));
}

export const RESIZE_SETTLE_MS = 200;

/** Saves the main window's size once resizing settles (not while maximised) and its place on every move. */
export function followMainWindow(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stopResize = appWindow.onResized((size) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = null;
      const maximised = await appWindow.isMaximized().catch(() => false);
      if (!maximised) writeSize('main', size.width, size.height);
    }, RESIZE_SETTLE_MS);
  });
  const stopMove = appWindow.onMoved((place) => writePlace('main', place.x, place.y));
  return () => {
    if (timer) clearTimeout(timer);
    stopResize();
    stopMove();
  };
}

// The friends window's corner.

export const CORNER_CHOICES: readonly { corner: Exclude<Corner, 'none'>; label: string }[] = [
  { corner: 'top-left', label: 'Top left' },
  { corner: 'top-right', label: 'Top right' },
  { corner: 'bottom-left', label: 'Bottom left' },
  { corner: 'bottom-right', label: 'Bottom right' },
];

function rootFontSize(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

/** Where a window of the given outer size sits in a corner of the work area. */
export function cornerPosition(
  corner: Exclude<Corner, 'none'>,
  area: Monitor['workArea'],
  scaleFactor: number,
  size: { width: number; height: number },
  fontSize: number,
  onWindows: boolean,
): { x: number; y: number } {
  const margin = Math.round(0.25 * fontSize * scaleFactor);
  const slack = onWindows ? Math.round(8 * scaleFactor) : 0;
  const left = area.x + margin - slack;
  const top = area.y + margin;
  const right = area.x + area.width - size.width - margin + slack;
  const bottom = area.y + area.height - size.height - margin + slack;
  return {
    x: corner.endsWith('right') ? Math.max(left, right) : left,
    y: corner.startsWith('bottom') ? Math.max(top, bottom) : top,
  };
}

async function placeInCorner(corner: Exclude<Corner, 'none'>): Promise<void> {
  const monitor = await appWindow.currentMonitor();
  if (!monitor) return;
  const size = await appWindow.outerSize();
  const place = cornerPosition(
    corner,
    monitor.workArea,
    monitor.scaleFactor,
    size,
    rootFontSize(),
    platformStore.key.startsWith('windows'),
  );
  await appWindow.setPosition(place);
}

export async function chooseCorner(corner: Corner): Promise<void> {
  cornerStore.corner = corner;
  writeFriendsCorner(corner);
  try {
    if (corner === 'none') {
      const place = await appWindow.outerPosition();
      writePlace('friends', place.x, place.y);
    } else {
      await placeInCorner(corner);
    }
  } catch {
    // The window stays where it is.
  }
}

export async function restoreFriendsWindow(): Promise<void> {
  await restoreSize('friends').catch(ignore);
  const corner = cornerStore.corner;
  if (corner !== 'none') await placeInCorner(corner).catch(ignore);
  else await restorePlace('friends').catch(ignore);
}

export function followFriendsWindow(): () => void {
  const stopResize = appWindow.onResized((size) => writeSize('friends', size.width, size.height));
  const stopMove = appWindow.onMoved((place) => {
    if (cornerStore.corner === 'none') writePlace('friends', place.x, place.y);
  });
  return () => {
    stopResize();
    stopMove();
  };
}

// Wallpaper.

/** A CSS url() value for any address, double quotes included. */
export function cssUrl(url: string): string {
  return `url("${url.replaceAll('"', '%22')}")`;
}

export function applyWallpaper(url: string | null): void {
  const root = document.documentElement;
  wallpaperStore.url = url;
  if (url) {
    root.style.setProperty('--wallpaper', cssUrl(url));
    root.setAttribute('data-wallpaper', 'on');
  } else {
    root.style.removeProperty('--wallpaper');
    root.removeAttribute('data-wallpaper');
  }
}

const applyPath = (path: string | null) => applyWallpaper(path ? convertFileSrc(path) : null);

export async function loadWallpaper(): Promise<void> {
  try {
    applyPath(await api.getWallpaper());
  } catch {
    // Keep what is shown.
  }
}

export async function chooseWallpaper(path: string | null): Promise<void> {
  if (wallpaperStore.busy) return;
  wallpaperStore.busy = true;
  wallpaperStore.error = '';
  try {
    applyPath(await api.setWallpaper(path));
  } catch (error) {
    wallpaperStore.error = errorText(error);
  } finally {
    wallpaperStore.busy = false;
  }
}
