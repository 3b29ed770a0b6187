// An effect for tests of modules with runes: what `read` answered each time
// it ran, as a component reading it would. Imported after the test's
// modules, so that both use the same Svelte runtime.

import { flushSync } from 'svelte';

export function watchEffect(read: () => string): { seen: string[]; flush: () => void; stop: () => void } {
  const seen: string[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      seen.push(read());
    });
  });
  return { seen, flush: flushSync, stop };
}
