import { describe, expect, test } from 'vitest';
import { acceleratorFromKey, acceleratorLabel, isMouseAccelerator, mouseAccelerator } from '../../src/views/chrome/accelerators';

const key = (code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('recording a key', () => {
  test.each([
    [key('KeyK', { ctrlKey: true, shiftKey: true }), false, 'CommandOrControl+Shift+K', 'Ctrl+Shift+K'],
    [key('KeyK', { metaKey: true, shiftKey: true }), true, 'CommandOrControl+Shift+K', 'Cmd+Shift+K'],
    [key('KeyK', { ctrlKey: true }), true, 'Control+K', 'Control+K'],
    [key('KeyK', { shiftKey: true }), false, 'Shift+K', 'Shift+K'],
    [key('Digit5', { altKey: true }), false, 'Alt+5', 'Alt+5'],
    [key('F12', { metaKey: true }), false, 'Super+F12', 'Super+F12'],
    [key('Backquote', { ctrlKey: true, altKey: true }), false, 'CommandOrControl+Alt+`', 'Ctrl+Alt+`'],
    [key('Space', { ctrlKey: true }), false, 'CommandOrControl+Space', 'Ctrl+Space'],
  ])('%o (mac %s) records %s, shown %s', (event, isMac, accelerator, label) => {
    expect(acceleratorFromKey(event, isMac)).toBe(accelerator);
    expect(acceleratorLabel(accelerator, isMac)).toBe(label);
  });
  test.each([
    [key('KeyK')],
    [key('ArrowUp', { ctrlKey: true })],
    [key('Enter', { shiftKey: true })],
  ])('%o records nothing', (event) => expect(acceleratorFromKey(event, false)).toBeNull());
});

test.each([
  [1, 'Mouse3', 'Middle click'],
  [3, 'Mouse4', 'Side button (back)'],
  [4, 'Mouse5', 'Side button (forward)'],
])('mouse button %d is %s, shown %s', (button, accelerator, label) => {
  expect(mouseAccelerator({ button })).toBe(accelerator);
  expect(isMouseAccelerator(accelerator)).toBe(true);
  expect(acceleratorLabel(accelerator, false)).toBe(label);
});

test('the primary and secondary buttons are not accelerators', () => {
  expect(mouseAccelerator({ button: 0 })).toBeNull();
  expect(mouseAccelerator({ button: 2 })).toBeNull();
  expect(isMouseAccelerator('CommandOrControl+K')).toBe(false);
});
