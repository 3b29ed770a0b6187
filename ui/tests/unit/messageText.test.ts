import { describe, expect, test } from 'vitest';
import { formatSize } from '../../src/shell/fileSize';
import { splitLinks } from '../../src/shell/links';
import { emojiAssetName, emojiOnly, splitEmoji } from '../../src/shell/emoji';
import { excerpt, namesList, reactionTitle } from '../../src/shell/messageText';
import { markWords, queryWords } from '../../src/shell/searchMarks';

const pieces = (text: string) => splitLinks(text).map((p) => (p.isLink ? `<${p.text}>` : p.text));

describe('splitLinks', () => {
  test.each([
    ['see https://x.y/a_(b) now', ['see ', '<https://x.y/a_(b)>', ' now']],
    ['(see https://x.y/a).', ['(see ', '<https://x.y/a>', ').']],
    ['https://x.y/a).', ['<https://x.y/a>', ').']],
    ['go to http://a.b/c?d=1, then "https://e.f/[g]".', ['go to ', '<http://a.b/c?d=1>', ', then "', '<https://e.f/[g]>', '".']],
    ['«https://a.b/c»', ['«', '<https://a.b/c>', '»']],
    ['no link here: ftp://a.b', ['no link here: ftp://a.b']],
    ['', []],
  ])('%j', (text, expected) => {
    expect(pieces(text)).toEqual(expected);
  });
});

describe('emoji', () => {
  test.each([
    ['😀', ['😀']],
    ['😀😀😀😀😀', ['😀', '😀', '😀', '😀', '😀']],
    [' 👍🏽 ❤️ ', ['👍🏽', '❤️']],
    ['👩‍👩‍👧', ['👩‍👩‍👧']],
    ['😀😀😀😀😀😀', null],
    ['😀😀😀😀😀a', null],
    ['hi 😀', null],
    ['   ', null],
    ['123', null],
  ])('emojiOnly(%j)', (text, expected) => {
    expect(emojiOnly(text)).toEqual(expected);
  });

  test('splitEmoji keeps the text around the emoji', () => {
    expect(splitEmoji('a😀b')).toEqual([
      { text: 'a', isEmoji: false },
      { text: '😀', isEmoji: true },
      { text: 'b', isEmoji: false },
    ]);
  });

  // The pattern runs only over stretches of emoji characters: digits and
  // other text touching an emoji stay plain, and text without one stays whole.
  test.each([
    ['call 12 #3 now', ['call 12 #3 now']],
    ['12😀34', ['12', '<😀>', '34']],
    ['é 😀 é', ['é ', '<😀>', ' é']],
    ['a 👍🏽👩‍👩‍👧 b', ['a ', '<👍🏽>', '<👩‍👩‍👧>', ' b']],
    ['🎉🚀!', ['<🎉>', '<🚀>', '!']],
    ['❤️🎉', ['<❤️>', '<🎉>']],
  ])('splitEmoji(%j)', (text, expected) => {
    expect(splitEmoji(text).map((p) => (p.isEmoji ? `<${p.text}>` : p.text))).toEqual(expected);
  });

  test.each([
    ['❤️', '2764_fe0f'],
    ['😀', '1f600'],
    ['#️⃣', '0023_fe0f_20e3'],
  ])('the asset name of %s is %s', (emoji, name) => {
    expect(emojiAssetName(emoji)).toBe(name);
  });
});

describe('excerpt', () => {
  test.each([
    ['a'.repeat(120), 'a'.repeat(120)],
    ['a'.repeat(121), `${'a'.repeat(119)}…`],
    // The 119th and 120th code points are emoji (surrogate pairs): the cut keeps whole ones.
    [`${'a'.repeat(118)}${'😀'.repeat(3)}`, `${'a'.repeat(118)}😀…`],
    ['  two\n\n  lines\tand tabs  ', 'two lines and tabs'],
  ])('%#', (text, expected) => {
    expect(excerpt(text)).toBe(expected);
    expect(excerpt(text)).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])/);
  });
});

describe('reaction names', () => {
  test.each([
    [['You'], 'You'],
    [['You', 'ann', 'bob'], 'You, ann, bob'],
    [['You', 'ann', 'bob', 'cy', 'dee'], 'You, ann, bob and 2 more'],
  ])('%j', (names, expected) => {
    expect(namesList(names)).toBe(expected);
  });

  test('the title leads with the emoji', () => {
    expect(reactionTitle('👍', ['You', 'a', 'b', 'c', 'd'])).toBe('👍 — You, a, b and 2 more');
  });
});

describe('sizes', () => {
  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [26_214_400, '25.0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('search marks', () => {
  const marks = (text: string, query: string) =>
    markWords(text, queryWords(query)).map((p) => (p.marked ? `[${p.text}]` : p.text)).join('');
  test.each([
    ['the red fox and the Fox', 'fox red', 'the [red] [fox] and the [Fox]'],
    ['foxes', 'fox', '[fox]es'],
    ['abcdef', 'abcd cdef', '[abcdef]'],
    ['abc', 'ab bc abc', '[abc]'],
    ['nothing', 'zzz', 'nothing'],
    ['a b', '   ', 'a b'],
  ])('%j for %j', (text, query, expected) => {
    expect(marks(text, query)).toBe(expected);
  });
});
