// Builds the speech harness: the page's speech modules and worker with the
// recognition library swapped for its stand-in and the hub set to the test's
// double (QUOR_SPEECH_HUB).

import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  plugins: [svelte()],
  define: { 'import.meta.env.VITE_SPEECH_HUB': JSON.stringify(process.env.QUOR_SPEECH_HUB ?? '') },
  resolve: { alias: { '@huggingface/transformers': `${here}fake-transformers.ts` } },
  logLevel: 'warn',
  build: {
    outDir: process.env.QUOR_SPEECH_OUT ?? `${here}../../dist-speech`,
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: { input: `${here}harness.html` },
  },
});
