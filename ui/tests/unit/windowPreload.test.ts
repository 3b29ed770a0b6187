import { describe, expect, test } from 'vitest';
import { filesOf, preloadScript, type BundleChunk } from '../../windowPreload';

const chunk = (fileName: string, imports: string[] = [], css: string[] = [], isEntry = false): BundleChunk => ({
  type: 'chunk',
  fileName,
  isEntry,
  facadeModuleId: null,
  imports,
  viteMetadata: { importedCss: new Set(css) },
});

describe("a window's files fetched from its HTML", () => {
  const bundle = new Map(
    [
      chunk('assets/index.js', [], ['assets/index.css'], true),
      chunk('assets/View.js', ['assets/index.js', 'assets/Rows.js', 'assets/store.js'], ['assets/View.css']),
      chunk('assets/Rows.js', ['assets/index.js', 'assets/store.js', 'assets/View.js'], ['assets/Rows.css']),
      chunk('assets/store.js', ['assets/index.js']),
    ].map((c) => [c.fileName, c]),
  );

  test("a view's chunk, what it imports through any path once, then their styles; never the entry or its style", () => {
    expect(filesOf(bundle.get('assets/View.js')!, bundle)).toEqual([
      '/assets/View.js',
      '/assets/Rows.js',
      '/assets/store.js',
      '/assets/View.css',
      '/assets/Rows.css',
    ]);
    expect(filesOf(bundle.get('assets/store.js')!, bundle)).toEqual(['/assets/store.js']);
  });

  const files = { main: ['/assets/Main.js', '/assets/Main.css'], channel: ['/assets/Channel.js'], lens: ['/assets/Lens.js'] };
  const linksFor = (search: string) => {
    const head = document.createElement('head');
    new Function('location', 'document', preloadScript(files))({ search }, { createElement: (tag: string) => document.createElement(tag), head });
    return [...head.querySelectorAll('link')].map((l) => [l.getAttribute('href'), l.rel, l.getAttribute('as'), l.getAttribute('crossorigin')]);
  };

  test.each([
    ['?window=channel&server=s&channel=c', [['/assets/Channel.js', 'modulepreload', null, '']]],
    ['?window=lens', [['/assets/Lens.js', 'modulepreload', null, '']]],
    ['', [['/assets/Main.js', 'modulepreload', null, ''], ['/assets/Main.css', 'preload', 'style', '']]],
    ['?window=elsewhere', [['/assets/Main.js', 'modulepreload', null, ''], ['/assets/Main.css', 'preload', 'style', '']]],
  ])('the window %j asks for its own list; styles are fetched, not applied', (search, expected) => {
    expect(linksFor(search)).toEqual(expected);
  });
});
