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
  /**
   * The links the script adds for a window of `search`, those it adds once the
   * window has painted its first frame, and those once its first screen is done.
   */
  const linksFor = (search: string, hidden = false) => {
    const head = document.createElement('head');
    const frames: (() => void)[] = [];
    const tasks: (() => void)[] = [];
    const window = Object.assign(new EventTarget(), {
      requestAnimationFrame: (run: () => void) => frames.push(run),
      setTimeout: (run: () => void) => tasks.push(run),
    });
    new Function('location', 'document', 'window', preloadScript(files))(
      { search },
      { createElement: (tag: string) => document.createElement(tag), head, hidden },
      window,
    );
    const links = () => [...head.querySelectorAll('link')].map((l) => [l.getAttribute('href'), l.rel, l.getAttribute('as'), l.getAttribute('crossorigin')]);
    const first = links();
    const run = (queue: (() => void)[]) => queue.splice(0).forEach((work) => work());
    run(tasks);
    const beforePaint = links().length;
    run(frames);
    run(tasks);
    const painted = links().slice(first.length);
    window.dispatchEvent(new Event(FIRST_SCREEN_DONE));
    return { first, unpainted: beforePaint - first.length, painted, then: links().slice(first.length + painted.length) };
  };

  const channel = [
    ['/assets/Channel.js', 'modulepreload', null, ''],
    ['/assets/Rows.js', 'modulepreload', null, ''],
  ];
  const main = [['/assets/Main.css', 'preload', 'style', ''], ['/assets/Main.js', 'modulepreload', null, '']];
  test.each([
    ['?window=channel&server=s&channel=c', [['/assets/Channel.css', 'preload', 'style', '']], [], channel],
    ['?window=lens', [['/assets/Lens.js', 'modulepreload', null, '']], [], []],
    ['', [], main, []],
    ['?window=elsewhere', [], main, []],
  ])(
    "the window %j asks for its own list, styles first and fetched, not applied; the main window's after its first frame, a channel window's scripts once its first screen is done",
    (search, first, painted, then) => {
      expect(linksFor(search)).toEqual({ first, unpainted: 0, painted, then });
    },
  );

  test('a hidden main window, which gets no frame, asks for its list in the next task', () => {
    const hidden = linksFor('', true);
    expect([hidden.first, hidden.unpainted]).toEqual([[], main.length]);
  });
});
