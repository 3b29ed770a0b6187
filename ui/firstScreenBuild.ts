// Builds what a channel window runs before the page's own entry. The first
// asks (src/asksEarly.ts) become a classic script inlined at the top of the
// window's HTML, so they leave while the rest is still arriving. The first
// screen (src/firstScreen.ts) is a bundle of its own, with the Svelte
// components compiled for the server (they render to a string, with the
// small server runtime instead of the client one), loaded before the page's
// entry. Its styles are the page's own: the components' styles are left out.

import { svelte } from '@sveltejs/vite-plugin-svelte';
import { build, type Plugin, type Rollup } from 'vite';

const ENTRY = 'src/firstScreen.ts';
const ASKS_ENTRY = 'src/asksEarly.ts';
const NO_HYDRATABLES = '\0quor-no-hydratables';

/**
 * Svelte's server renderer imports devalue (9 of the bundle's 59 KB) only to
 * write the values of `hydratable` into the page's head, which its
 * asynchronous render does. The first screen renders synchronously and
 * hydrates nothing, so the import resolves to a module that says so if it is
 * ever reached. Texts and attributes are still escaped by the renderer's own
 * escaping, which does not come from there.
 */
function withoutHydratables(): Plugin {
  return {
    name: 'quor-first-screen-without-hydratables',
    enforce: 'pre',
    resolveId(source) {
      return source === 'devalue' ? NO_HYDRATABLES : null;
    },
    load(id) {
      if (id !== NO_HYDRATABLES) return null;
      return `export function uneval() { throw new Error('the first screen renders no hydratable values'); }`;
    },
  };
}

/** The entry chunk of a build's output. */
function entryChunk(output: Awaited<ReturnType<typeof build>>, name: string): Rollup.OutputChunk {
  const outputs = (Array.isArray(output) ? output : [output]) as Rollup.RollupOutput[];
  const chunk = outputs.flatMap((o) => o.output).find((item): item is Rollup.OutputChunk => item.type === 'chunk' && item.isEntry);
  if (!chunk) throw new Error(`${name} built no script`);
  return chunk;
}

export function firstScreenPlugin(): Plugin {
  let root = '';
  let chunk: Rollup.OutputChunk | null = null;
  let asks = '';
  return {
    name: 'quor-first-screen',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    async buildStart() {
      const screen = await build({
        root,
        configFile: false,
        logLevel: 'warn',
        plugins: [withoutHydratables(), svelte({ compilerOptions: { css: 'external' }, emitCss: false })],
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
      chunk = entryChunk(screen, 'the first screen');
      const early = await build({
        root,
        configFile: false,
        logLevel: 'warn',
        build: { write: false, target: 'es2022', minify: true, rollupOptions: { input: ASKS_ENTRY, output: { format: 'iife' } } },
      });
      asks = entryChunk(early, 'the first asks').code.trim();
      // Inlined as it is: its text must not end the script element.
      if (/<\/script/i.test(asks)) throw new Error('the first asks hold "</script"');
    },
    generateBundle() {
      if (chunk) this.emitFile({ type: 'asset', fileName: chunk.fileName, source: chunk.code });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (!chunk) return html;
        // Before the entry: asked first, fetched first, and run first.
        const scripts = [`<script>${asks}</script>`, `<script type="module" crossorigin src="/${chunk.fileName}"></script>`];
        const placed = html.replace(/(\s*)(<script type="module")/, (_, space, entry) => `${scripts.map((script) => space + script).join('')}${space}${entry}`);
        // The first screen runs once its script and the page's style sheet
        // are in (a module script waits for the sheets before it), and the
        // parser reaches their elements only after the inline scripts have
        // run: both are asked for at the top of the head instead.
        const sheet = /<link rel="stylesheet" crossorigin href="([^"]+)">/.exec(placed)?.[1];
        const early = [`<link rel="modulepreload" crossorigin href="/${chunk.fileName}">`, ...(sheet ? [`<link rel="preload" as="style" crossorigin href="${sheet}">`] : [])];
        return placed.replace(/(\s*)<meta charset="UTF-8" \/>/, (charset, space) => `${charset}${early.map((link) => space + link).join('')}`);
      },
    },
  };
}
