import { describe, expect, test } from 'vitest';
import { onEscape } from '../../src/shell/escape';

const press = (init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
};

describe('the Escape stack', () => {
  test('closes the newest first, one per press', () => {
    const closed: string[] = [];
    const removeOlder = onEscape(() => {
      closed.push('older');
      removeOlder();
    });
    const removeNewer = onEscape(() => {
      closed.push('newer');
      removeNewer();
    });
    const first = press();
    expect(closed).toEqual(['newer']);
    expect(first.defaultPrevented).toBe(true);
    press();
    expect(closed).toEqual(['newer', 'older']);
  });

  test('ignores other keys, composition and handled events; nothing open lets Escape through', () => {
    const closed: string[] = [];
    const remove = onEscape(() => closed.push('x'));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    press({ isComposing: true });
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    document.body.dispatchEvent(handled);
    expect(closed).toEqual([]);
    remove();
    remove();
    expect(press().defaultPrevented).toBe(false);
  });
});
