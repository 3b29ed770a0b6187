// Rules the whole page keeps, checked over its sources so that views added
// later keep them too.

import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';

const SRC = join(__dirname, '../../src');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(entry.name) ? [path] : [];
  });
}

const files = sources(SRC).map((path) => ({ name: relative(SRC, path), text: readFileSync(path, 'utf8') }));

/** Files allowed to reach the shell's transport. */
const BRIDGE = ['shell/transport.ts', 'shell/api.ts', 'shell/appWindow.ts'];

/**
 * Files that put in markup of the Svelte server renderer's own making, which
 * escapes every text and attribute value (tests/page/channel.test.mjs shows
 * a message of markup drawn there as text), and no other markup.
 */
const OWN_RENDER = ['firstScreen.ts'];

describe('page sources', () => {
  test('are found', () => {
    expect(files.length).toBeGreaterThan(20);
    expect(files.map((f) => f.name)).toContain('shell/api.ts');
  });

  test('only the api modules reach the bridge', () => {
    const offenders = files
      .filter((f) => !BRIDGE.includes(f.name))
      .filter((f) => /__QUOR__|from '\.{1,2}\/(shell\/)?transport'|\.invoke\(/.test(f.text))
      .map((f) => f.name);
    expect(offenders).toEqual([]);
  });

  test('peer text is never rendered as HTML', () => {
    const offenders = files
      .filter((f) => !OWN_RENDER.includes(f.name))
      .filter((f) => /\{@html|innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/.test(f.text))
      .map((f) => f.name);
    expect(offenders).toEqual([]);
  });

  test('no code is built from text at run time', () => {
    const offenders = files.filter((f) => /\beval\(|new Function\(/.test(f.text)).map((f) => f.name);
    expect(offenders).toEqual([]);
  });
});
