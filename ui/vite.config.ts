import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { cspPlugin } from './csp.ts';
import { firstScreenPlugin } from './firstScreenBuild.ts';
import { windowPreloadPlugin } from './windowPreload.ts';

export default defineConfig({
  // The preload script goes in before the policy hashes the inline scripts,
  // and before the first screen's script, which then comes ahead of the entry.
  plugins: [svelte(), windowPreloadPlugin(), firstScreenPlugin(), cspPlugin()],
  // The shell's development address.
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One file per asset keeps the embedded set small and predictable.
    assetsInlineLimit: 0,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.ts'],
    // One worker runs many test files; tests/unit/freshModules.ts gives each
    // file the page's modules afresh.
    isolate: false,
    setupFiles: ['tests/unit/freshModules.ts'],
    // Shared build machines can be slow, and Node 18 runs the large-file
    // tests several times slower than Node 20; no test here measures time.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
