// Has each window fetch the chunks of its own views from its HTML, while the
// entry script is still arriving, instead of once the entry has run far
// enough to ask for them: a small inline script picks the window's list by
// the role in the query. The lists come from the finished bundle. A channel
// window's first screen (src/firstScreen.ts) comes before its views: their
// styles, which it applies, are fetched at once, their scripts once it is
// done, since fetching and compiling them meanwhile slowed it (the entry
// fetches what it imports itself, should it run first). The main window
// paints its start first and fetches its layout right after that paint.

import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import type { Plugin } from 'vite';
import { FIRST_SCREEN_DONE } from './src/shell/firstScreen.ts';
import { ROOT_VIEWS } from './src/views/root/rootViews.ts';

const VIEWS_FILE = 'src/views/root/windowViews.ts';
const VIEW_ENTRY = /^\s*(\w+): \(\) => import\('([^']+)'\),$/gm;

export interface BundleChunk {
  type: 'chunk';
  fileName: string;
  isEntry: boolean;
  facadeModuleId: string | null;
  imports: string[];
  viteMetadata?: { importedCss: Set<string> };
}

/** The files a view's chunk needs before it runs: its own, the chunks it imports (the entry's aside) and their styles. */
export function filesOf(start: BundleChunk, chunks: Map<string, BundleChunk>): string[] {
  const scripts = new Set<string>();
  const styles = new Set<string>();
  const visit = (chunk: BundleChunk) => {
    if (chunk.isEntry || scripts.has(chunk.fileName)) return;
    scripts.add(chunk.fileName);
    chunk.viteMetadata?.importedCss.forEach((css) => styles.add(css));
    chunk.imports.forEach((name) => {
      const imported = chunks.get(name);
      if (imported) visit(imported);
    });
  };
  visit(start);
  return [...scripts, ...styles].map((name) => `/${name}`);
}

/** The inline script: a window whose query names no known role is the main window. */
export function preloadScript(files: Record<string, string[]>): string {
  return `
      (function () {
        var files = ${JSON.stringify(files)};
        var kind = new URLSearchParams(location.search).get('window');
        var list = files[kind] || files.main;
        var isStyle = function (href) {
          return /\\.css$/.test(href);
        };
        var add = function (href) {
          var link = document.createElement('link');
          // Styles are only fetched here: applied now, they would come before the page's own.
          if (isStyle(href)) {
            link.rel = 'preload';
            link.setAttribute('as', 'style');
          } else {
            link.rel = 'modulepreload';
          }
          link.crossOrigin = '';
          link.href = href;
          document.head.appendChild(link);
        };
        var scripts = list.filter(function (href) {
          return !isStyle(href);
        });
        // The main window first shows its start ("Loading…"), and its layout
        // only once the start has answered: fetched meanwhile, the layout's
        // files would hold up that first paint.
        if (!files[kind]) {
          var later = function () {
            window.setTimeout(function () {
              list.filter(isStyle).forEach(add);
              scripts.forEach(add);
            }, 0);
          };
          // A hidden window (started minimised) gets no frame.
          if (document.hidden) later();
          else window.requestAnimationFrame(later);
          return;
        }
        list.filter(isStyle).forEach(add);
        // The first screen, which only a channel window draws, says when it is done.
        if (kind === 'channel') {
          window.addEventListener(${JSON.stringify(FIRST_SCREEN_DONE)}, function () {
            scripts.forEach(add);
          }, { once: true });
        } else {
          scripts.forEach(add);
        }
      })();
    `;
}

export function windowPreloadPlugin(): Plugin {
  let root = '';
  return {
    name: 'quor-window-preload',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const bundle = context.bundle;
        if (!bundle) return html;
        const chunks = new Map<string, BundleChunk>();
        for (const item of Object.values(bundle)) if (item.type === 'chunk') chunks.set(item.fileName, item as unknown as BundleChunk);
        const viewsFile = resolve(root, VIEWS_FILE);
        const source = readFileSync(viewsFile, 'utf8');
        const paths = new Map([...source.matchAll(VIEW_ENTRY)].map(([, name, path]) => [name, resolve(dirname(viewsFile), path)]));
        const files: Record<string, string[]> = {};
        for (const [kind, view] of Object.entries(ROOT_VIEWS)) {
          const chunk = [...chunks.values()].find((c) => c.facadeModuleId === paths.get(view));
          if (!chunk) throw new Error(`no chunk for the ${kind} window's view ${view}`);
          files[kind] = filesOf(chunk, chunks);
        }
        // After the entry, so it is asked for first; before the style sheet, which an inline script would wait for.
        return html.replace(/(\s*)(<script type="module"[^>]*><\/script>)/, (_, space, entry) => `${space}${entry}${space}<script>${preloadScript(files)}</script>`);
      },
    },
  };
}
