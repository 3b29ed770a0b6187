import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, test } from 'vitest';
import CloseButton from '../../src/shell/CloseButton.svelte';

describe('CloseButton', () => {
  test('labels itself and calls onClose', () => {
    let closed = 0;
    const target = document.createElement('div');
    const button = mount(CloseButton, { target, props: { label: 'Close the dialog', onClose: () => closed++ } });
    flushSync();
    const el = target.querySelector('button.modal-close')!;
    expect([el.getAttribute('type'), el.getAttribute('aria-label'), el.getAttribute('title')]).toEqual([
      'button',
      'Close the dialog',
      'Close the dialog',
    ]);
    expect(target.querySelector('path')!.getAttribute('d')).toBe('M4 4l8 8M12 4l-8 8');
    (el as HTMLButtonElement).click();
    expect(closed).toBe(1);
    unmount(button);
    const plain = mount(CloseButton, { target, props: { onClose: () => {} } });
    flushSync();
    expect(target.querySelector('button')!.getAttribute('aria-label')).toBe('Close');
    unmount(plain);
  });
});
