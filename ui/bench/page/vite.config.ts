// Builds the Chromium benchmark's harness into QUOR_BENCH_OUT.

import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  logLevel: 'warn',
  build: {
    outDir: process.env.QUOR_BENCH_OUT,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: { input: `${here}harness.html` },
  },
});
