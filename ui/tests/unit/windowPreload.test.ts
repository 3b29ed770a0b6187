import { describe, expect, test } from 'vitest';
import { FIRST_SCREEN_DONE } from '../../src/shell/firstScreen';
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

  const files = {
    main: ['/assets/Main.js', '/assets/Main.css'],
    channel: ['/assets/Channel.js', '/assets/Rows.js', '/assets/Channel.css'],
    lens: ['/assets/Lens.js'],
  };
  /** The links the script adds for a window of `search`, and those it adds once that window's first screen is done. */
  const linksFor = (search: string) => {
    const head = document.createElement('head');
    const window = new EventTarget();
    new Function('location', 'document', 'window', preloadScript(files))({ search }, { createElement: (tag: string) => document.createElement(tag), head }, window);
    const links = () => [...head.querySelectorAll('link')].map((l) => [l.getAttribute('href'), l.rel, l.getAttribute('as'), l.getAttribute('crossorigin')]);
    const first = links();
    window.dispatchEvent(new Event(FIRST_SCREEN_DONE));
    return { first, then: links().slice(first.length) };
  };

  const channel = [
    ['/assets/Channel.js', 'modulepreload', null, ''],
    ['/assets/Rows.js', 'modulepreload', null, ''],
  ];
  const main = [['/assets/Main.css', 'preload', 'style', ''], ['/assets/Main.js', 'modulepreload', null, '']];
  test.each([
    ['?window=channel&server=s&channel=c', [['/assets/Channel.css', 'preload', 'style', '']], channel],
    ['?window=lens', [['/assets/Lens.js', 'modulepreload', null, '']], []],
    ['', main, []],
    ['?window=elsewhere', main, []],
  ])("the window %j asks for its own list, styles first and fetched, not applied; a channel window's scripts once its first screen is done", (search, first, then) => {
    expect(linksFor(search)).toEqual({ first, then });
  });
});
