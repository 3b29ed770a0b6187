import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Monitor } from '../../src/shell/appWindow';
import {
  applyWallpaper,
  backToChannels,
  chooseCorner,
  chooseWallpaper,
  cornerPosition,
  cssUrl,
  followMainWindow,
  loadLayout,
  layoutStore,
  onSomeScreen,
  openChatPane,
  restoreMainWindow,
  viewportStore,
  wallpaperStore,
  watchHistory,
} from '../../src/shell/layout.svelte';
import { navStore, panelsStore } from '../../src/shell/stores/navigation.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor => ({
  workArea: { x, y, width, height },
  scaleFactor,
});

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeBridge({ label: 'main' });
});

describe('narrow panes and history', () => {
  test('a narrow window pushes one entry per opening; back returns to the channels', async () => {
    const stop = watchHistory();
    viewportStore.width = 600;
    const start = history.length;
    openChatPane();
    openChatPane();
    expect([panelsStore.pane, history.length - start]).toEqual(['chat', 1]);
    expect(history.state).toEqual({ quorPane: 'chat' });
    const popped = new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
    backToChannels();
    await popped;
    expect(panelsStore.pane).toBe('channels');
    openChatPane();
    expect(history.state).toEqual({ quorPane: 'chat' });
    const back = new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
    history.back();
    await back;
    expect(panelsStore.pane).toBe('channels');
    stop();
  });

  test('a wide window only switches the pane', () => {
    viewportStore.width = 1200;
    const start = history.length;
    openChatPane();
    expect(history.length).toBe(start);
    backToChannels();
    expect(panelsStore.pane).toBe('channels');
  });
});

describe('window memory', () => {
  test.each([
    ['inside', 100, 100, true],
    ['left edge within the shadow slack', -16, 100, true],
    ['beyond the slack', -17, 100, false],
    ['above the top', 100, -1, false],
    ['at the right edge', 3200, 100, false],
    ['on the second monitor', 2000, 500, true],
    ['below the second monitor', 2000, 1500, false],
  ])('%s', (_, x, y, expected) => {
    const monitors = [monitor(0, 0, 1920, 1040, 2), monitor(1920, 0, 1280, 1024)];
    expect(onSomeScreen(x, y, monitors)).toBe(expected);
  });

  test('a place on a detached monitor is not restored; the size still is', async () => {
    localStorage.setItem('quor.main-size', JSON.stringify({ width: 900, height: 600 }));
    localStorage.setItem('quor.main-place', JSON.stringify({ x: 3000, y: 100 }));
    fake.answers['plugin:window|set_size'] = null;
    fake.answers['plugin:window|set_position'] = null;
    fake.answers['plugin:window|available_monitors'] = [monitor(0, 0, 1920, 1080)];
    await restoreMainWindow();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:window|set_size', 'plugin:window|available_monitors']);
    expect(fake.calls[0].args).toEqual({ label: 'main', value: { width: 900, height: 600 } });
    localStorage.setItem('quor.main-place', JSON.stringify({ x: 30, y: 40 }));
    await restoreMainWindow();
    expect(fake.callsOf('plugin:window|set_position')[0].args).toEqual({ label: 'main', value: { x: 30, y: 40 } });
  });

  test('a refused size is logged and the place is still restored', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      localStorage.setItem('quor.main-size', JSON.stringify({ width: 900, height: 600 }));
      localStorage.setItem('quor.main-place', JSON.stringify({ x: 30, y: 40 }));
      fake.answers['plugin:window|set_size'] = { error: 'not allowed' };
      fake.answers['plugin:window|set_position'] = null;
      fake.answers['plugin:window|available_monitors'] = [monitor(0, 0, 1920, 1080)];
      await expect(restoreMainWindow()).resolves.toBeUndefined();
      expect(warn).toHaveBeenCalledWith("the main window's size was not restored", 'not allowed');
      expect(fake.callsOf('plugin:window|set_position')[0].args).toEqual({ label: 'main', value: { x: 30, y: 40 } });
    } finally {
      warn.mockRestore();
    }
  });

  test('the size is saved once resizing settles, not while maximised; places at once', async () => {
    vi.useFakeTimers();
    try {
      fake.answers['plugin:window|is_maximized'] = false;
      const stop = followMainWindow();
      fake.fire('window-resized', { width: 800, height: 500 });
      fake.fire('window-resized', { width: 810, height: 510 });
      await vi.advanceTimersByTimeAsync(199);
      expect(localStorage.getItem('quor.main-size')).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(JSON.parse(localStorage.getItem('quor.main-size')!)).toEqual({ width: 810, height: 510 });
      expect(fake.callsOf('plugin:window|is_maximized')).toHaveLength(1);
      fake.answers['plugin:window|is_maximized'] = true;
      fake.fire('window-resized', { width: 1900, height: 1000 });
      await vi.advanceTimersByTimeAsync(200);
      expect(JSON.parse(localStorage.getItem('quor.main-size')!)).toEqual({ width: 810, height: 510 });
      fake.answers['plugin:window|is_maximized'] = { error: 'no' };
      fake.fire('window-resized', { width: 700, height: 400 });
      await vi.advanceTimersByTimeAsync(200);
      expect(JSON.parse(localStorage.getItem('quor.main-size')!)).toEqual({ width: 700, height: 400 });
      fake.fire('window-moved', { x: 5, y: 6 });
      expect(JSON.parse(localStorage.getItem('quor.main-place')!)).toEqual({ x: 5, y: 6 });
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('friends window corner', () => {
  const area = { x: 0, y: 0, width: 1920, height: 1080 };
  const size = { width: 400, height: 800 };
  test.each([
    ['top-left', false, { x: 4, y: 4 }],
    ['top-right', false, { x: 1516, y: 4 }],
    ['bottom-left', false, { x: 4, y: 276 }],
    ['bottom-right', true, { x: 1524, y: 284 }],
  ] as const)('%s (windows: %s)', (corner, onWindows, expected) => {
    expect(cornerPosition(corner, area, 1, size, 16, onWindows)).toEqual(expected);
  });

  test('a window larger than the area keeps to the left and top', () => {
    expect(cornerPosition('bottom-right', { x: 0, y: 0, width: 300, height: 300 }, 2, size, 16, false)).toEqual({ x: 8, y: 8 });
  });

  test('choosing no corner saves the current place', async () => {
    fake.answers['plugin:window|outer_position'] = { x: 70, y: 80 };
    await chooseCorner('none');
    expect(localStorage.getItem('quor.friends-corner')).toBeNull();
    expect(JSON.parse(localStorage.getItem('quor.friends-place')!)).toEqual({ x: 70, y: 80 });
  });
});

describe('layout', () => {
  test('switching to one window per thing shows the servers', async () => {
    layoutStore.shape = 'corvane';
    navStore.view = 'friends';
    fake.answers.get_settings = { layout: 'lindove', systemNotifications: true };
    await loadLayout();
    expect([layoutStore.shape, navStore.view]).toEqual(['lindove', 'servers']);
    fake.answers.get_settings = { error: 'broken' };
    await loadLayout();
    expect(layoutStore.shape).toBe('lindove');
  });
});

describe('wallpaper', () => {
  const root = document.documentElement;

  test('a path with a double quote gives a valid CSS url', () => {
    expect(cssUrl('quor://localhost/__file/a"b.png')).toBe('url("quor://localhost/__file/a%22b.png")');
    applyWallpaper('x/a"b.png');
    expect(root.style.getPropertyValue('--wallpaper')).toBe('url("x/a%22b.png")');
    expect(root.getAttribute('data-wallpaper')).toBe('on');
    applyWallpaper(null);
    expect([root.style.getPropertyValue('--wallpaper'), root.getAttribute('data-wallpaper')]).toEqual(['', null]);
  });

  test('choosing shows the answer, reports failures and ignores a second press', async () => {
    let answer!: (v: unknown) => void;
    fake.answers.set_wallpaper = () => new Promise((resolve) => (answer = resolve));
    const first = chooseWallpaper('/home/u/p.png');
    const second = chooseWallpaper('/other.png');
    expect(wallpaperStore.busy).toBe(true);
    answer('/data/wallpaper.png');
    await Promise.all([first, second]);
    expect(fake.callsOf('set_wallpaper')).toHaveLength(1);
    expect(wallpaperStore.url).toBe(fake.convertFileSrc('/data/wallpaper.png'));
    fake.answers.set_wallpaper = { error: 'not an image' };
    await chooseWallpaper('/x.txt');
    expect([wallpaperStore.error, wallpaperStore.busy, wallpaperStore.url]).toEqual(['not an image', false, fake.convertFileSrc('/data/wallpaper.png')]);
  });
});
