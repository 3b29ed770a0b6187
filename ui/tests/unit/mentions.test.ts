import { describe, expect, test } from 'vitest';
import {
  findMentions,
  hasMention,
  insertMention,
  mentionQuery,
  mentionsIn,
  mentionsMe,
  rankMentionCandidates,
  splitMentions,
} from '../../src/shell/mentions';

describe('hasMention', () => {
  test.each([
    ['x@bob', false],
    ['@bob,', true],
    ['(@bob)', true],
    ['@bobby', false],
    ['hi @bob', true],
    ['@bob_x', false],
    ['é@bob', false],
    ['@bob\u00e9', false],
    ['😀@bob', true],
    ['', false],
  ])('%j mentions bob: %s', (text, expected) => {
    expect(hasMention(text, 'bob')).toBe(expected);
  });

  test('overlapping candidates are all examined', () => {
    expect(findMentions('@bob@bob', 'bob')).toEqual([0]);
    expect(findMentions('@a @a', 'a')).toEqual([0, 3]);
    // A name that contains " @" overlaps its own next occurrence.
    expect(findMentions('@a @a @a', 'a @a')).toEqual([0, 3]);
  });
});

describe('mentionQuery', () => {
  test.each([
    ['hi @an', 6, { at: 3, query: 'an' }],
    ['@', 1, { at: 0, query: '' }],
    ['hi @ an', 7, null],
    ['mail x@an', 9, null],
    ['no at sign', 10, null],
    [`@${'a'.repeat(32)}`, 33, { at: 0, query: 'a'.repeat(32) }],
    [`@${'a'.repeat(33)}`, 34, null],
    ['@an\nb', 5, null],
    ['@an there', 3, { at: 0, query: 'an' }],
  ])('%j at %i', (text, caret, expected) => {
    expect(mentionQuery(text, caret)).toEqual(expected);
  });
});

describe('rankMentionCandidates', () => {
  const members = [
    { accountId: 'c', username: 'zz anq', fullName: null },
    { accountId: 'b', username: 'bo', fullName: 'anz qq' },
    { accountId: 'a', username: 'anx', fullName: 'qq rr' },
    { accountId: 'me', username: 'anna', fullName: null },
    { accountId: 'd', username: 'dan', fullName: 'Dan Smith' },
  ];

  test('username, then full name, then any word; my own account left out', () => {
    expect(rankMentionCandidates(members, 'an', 'me').map((m) => m.username)).toEqual(['anx', 'bo', 'zz anq']);
  });

  test('case-insensitive, ties by username, limited', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ accountId: `x${i}`, username: `Ann${String(i).padStart(2, '0')}` }));
    const ranked = rankMentionCandidates(many, 'ANN', null);
    expect(ranked).toHaveLength(8);
    expect(ranked[0].username).toBe('Ann00');
    expect(rankMentionCandidates(many, 'ann', null, 3).map((m) => m.username)).toEqual(['Ann00', 'Ann01', 'Ann02']);
  });

  test('an account listed twice is offered once', () => {
    const twice = [members[2], { ...members[2], username: 'anx2' }];
    expect(rankMentionCandidates(twice, 'an', null)).toHaveLength(1);
  });
});

describe('insertMention', () => {
  test.each([
    ['hi @an', 'an', 'anna', { text: 'hi @anna ', caret: 9 }],
    ['hi @an there', 'an', 'anna', { text: 'hi @anna there', caret: 9 }],
    ['@', '', 'bo', { text: '@bo ', caret: 4 }],
  ])('%j with %j', (text, query, name, expected) => {
    expect(insertMention(text, query, name)).toEqual(expected);
  });

  test('inserts at the given position when the query occurs twice', () => {
    expect(insertMention('@an and @an', 'an', 'anna', 0)).toEqual({ text: '@anna and @an', caret: 6 });
  });
});

describe('mentions sent and shown', () => {
  test('mentionsIn keeps order, one per account, at most 20', () => {
    const candidates = [
      { accountId: 'a', name: 'al' },
      { accountId: 'b', name: 'bo' },
      { accountId: 'a', name: 'alice' },
      { accountId: 'c', name: 'cy' },
    ];
    expect(mentionsIn(candidates, '@bo and @alice')).toEqual([
      { accountId: 'b', name: 'bo' },
      { accountId: 'a', name: 'alice' },
    ]);
    const many = Array.from({ length: 25 }, (_, i) => ({ accountId: `a${i}`, name: `n${i}` }));
    expect(mentionsIn(many, many.map((m) => `@${m.name}`).join(' '))).toHaveLength(20);
  });

  test('mentionsMe needs my account under a name that is in the text', () => {
    const mentions = [{ accountId: 'me', name: 'anna' }];
    expect(mentionsMe({ text: 'hey @anna', mentions }, 'me')).toBe(true);
    expect(mentionsMe({ text: 'hey anna', mentions }, 'me')).toBe(false);
    expect(mentionsMe({ text: 'hey @anna', mentions }, 'other')).toBe(false);
    expect(mentionsMe({ text: null, mentions }, 'me')).toBe(false);
    expect(mentionsMe({ text: '@anna', mentions: null }, 'me')).toBe(false);
  });

  test('splitMentions takes the longer name on a tie and skips overlaps', () => {
    const al = { accountId: 'a', name: 'al' };
    const alice = { accountId: 'b', name: 'alice' };
    expect(splitMentions('@al @alice', [al, alice])).toEqual([
      { kind: 'mention', text: '@al', mention: al },
      { kind: 'text', text: ' ' },
      { kind: 'mention', text: '@alice', mention: alice },
    ]);
    const ann = { accountId: 'c', name: 'ann' };
    const annLee = { accountId: 'd', name: 'ann lee' };
    expect(splitMentions('hi @ann lee!', [ann, annLee])).toEqual([
      { kind: 'text', text: 'hi ' },
      { kind: 'mention', text: '@ann lee', mention: annLee },
      { kind: 'text', text: '!' },
    ]);
    expect(splitMentions('plain', null)).toEqual([{ kind: 'text', text: 'plain' }]);
    expect(splitMentions('nobody here', [al])).toEqual([{ kind: 'text', text: 'nobody here' }]);
  });
});
