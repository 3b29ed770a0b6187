// What a message row opens over the page (the emoji picker, the delete
// confirmation) is made when it opens and goes when it closes: a block for
// it in the row would be kept by every drawn row, open or not.

import { mount, unmount, type Component } from 'svelte';

/**
 * Shows `component` at the end of the body with the properties `props`
 * gives for the function that closes it; answers that function. Closing
 * twice closes once.
 */
export function openOver<Props extends Record<string, unknown>>(component: Component<Props>, props: (close: () => void) => Props): () => void {
  let shown: Record<string, unknown> | null = null;
  const close = () => {
    if (!shown) return;
    const closing = shown;
    shown = null;
    void unmount(closing);
  };
  shown = mount(component, { target: document.body, props: props(close) });
  return close;
}
