// Builds the channel window's first screen (src/firstScreen.ts) as a bundle
// of its own, with the Svelte components compiled for the server (they
// render to a string, with the small server runtime instead of the client
// one), and has the window's HTML load it before the page's entry. Its
// styles are the page's own: the components' styles are left out here.

import { svelte } from '@sveltejs/vite-plugin-svelte';
import { build, type Plugin, type Rollup } from 'vite';

const ENTRY = 'src/firstScreen.ts';

export function firstScreenPlugin(): Plugin {
  let root = '';
  let chunk: Rollup.OutputChunk | null = null;
  return {
    name: 'quor-first-screen',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    async buildStart() {
      const output = await build({
        root,
        configFile: false,
        logLevel: 'warn',
        plugins: [svelte({ compilerOptions: { css: 'external' }, emitCss: false })],
        // A bundle for the browser, all of it in one file: the server
        // renderer's two imports of Node modules are on paths it never takes
        // (asynchronous rendering and hashing), left as they are.
        ssr: { target: 'webworker', noExternal: true, external: ['node:async_hooks', 'node:crypto'] },
        build: {
          ssr: ENTRY,
          write: false,
          target: 'es2022',
          minify: true,
          rollupOptions: { output: { format: 'es', entryFileNames: 'assets/firstScreen-[hash].js' } },
        },
      });
      const outputs = (Array.isArray(output) ? output : [output]) as Rollup.RollupOutput[];
      chunk = outputs.flatMap((o) => o.output).find((item): item is Rollup.OutputChunk => item.type === 'chunk' && item.isEntry) ?? null;
      if (!chunk) throw new Error('the first screen built no script');
    },
    generateBundle() {
      if (chunk) this.emitFile({ type: 'asset', fileName: chunk.fileName, source: chunk.code });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (!chunk) return html;
        // Before the entry: fetched first, and run first.
        const script = `<script type="module" crossorigin src="/${chunk.fileName}"></script>`;
        return html.replace(/(\s*)(<script type="module")/, (_, space, entry) => `${space}${script}${space}${entry}`);
      },
    },
  };
}
