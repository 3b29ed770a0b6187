import { describe, expect, test } from 'vitest';
import { carryOverTexts, expiryText, importText, progressPercent, replaceText, wordCount } from '../../src/views/account/accountTexts';

describe('carry-over confirmation', () => {
  test('nothing to bring gives no box', () => {
    expect(carryOverTexts(0, 0)).toEqual({ box: null, ticked: [], unticked: '' });
  });

  test.each([
    [
      1,
      0,
      "Bring this device's 1 server across to the new account.",
      ['In the server this device is in, you appear as the new account instead of the old one. Private channels there go quiet until whoever runs the server hands the new account a key.'],
      'Left off, this device leaves that server and ends up with exactly what the account you are linking to has. Nothing is deleted — the old account keeps them wherever its phrase still is.',
    ],
    [
      0,
      1,
      "Bring this device's 1 friend across to the new account.",
      ['Your friend stay in the list, but they still know this device by the old account until you exchange codes again.'],
      'Left off, this device drops that friendship and ends up with exactly what the account you are linking to has. Nothing is deleted — the old account keeps them wherever its phrase still is.',
    ],
    [
      2,
      1,
      "Bring this device's 2 servers and 1 friend across to the new account.",
      [
        'In all 2 servers this device is in, you appear as the new account instead of the old one. Private channels there go quiet until whoever runs the server hands the new account a key.',
        'Your friend stay in the list, but they still know this device by the old account until you exchange codes again.',
      ],
      'Left off, this device leaves those servers and drops that friendship and ends up with exactly what the account you are linking to has. Nothing is deleted — the old account keeps them wherever its phrase still is.',
    ],
    [
      1,
      3,
      "Bring this device's 1 server and 3 friends across to the new account.",
      [
        'In the server this device is in, you appear as the new account instead of the old one. Private channels there go quiet until whoever runs the server hands the new account a key.',
        'Your 3 friends stay in the list, but they still know this device by the old account until you exchange codes again.',
      ],
      'Left off, this device leaves that server and drops those friendships and ends up with exactly what the account you are linking to has. Nothing is deleted — the old account keeps them wherever its phrase still is.',
    ],
  ])('%i servers and %i friends', (servers, friends, box, ticked, unticked) => {
    expect(carryOverTexts(servers, friends)).toEqual({ box, ticked, unticked });
  });
});

describe('restore and replace texts', () => {
  test.each([
    [0, 'Enter the 24-word phrase for the account you want back. This device becomes that account — your old messages there are recognised as yours again.'],
    [1, 'Enter the 24-word phrase for the account you want back. This device becomes that account, and republishes itself to the server you are in — your old messages there are recognised as yours again.'],
    [3, 'Enter the 24-word phrase for the account you want back. This device becomes that account, and republishes itself to all 3 servers you are in — your old messages there are recognised as yours again.'],
  ])('restoring with %i servers', (servers, text) => {
    expect(importText(servers)).toBe(text);
  });

  test.each([
    [0, 'your servers'],
    [1, 'your server'],
    [2, 'your servers'],
  ])('a new key with %i servers speaks of "%s"', (servers, yours) => {
    expect(replaceText(servers)).toBe(
      `This makes a brand-new keypair and leaves the old one behind. Everyone in ${yours} sees you as a new member, and messages you have already sent stay under the old account.`,
    );
  });

  test.each([
    ['', 0],
    ['   ', 0],
    [' cabbage  stereo\numbrella ', 3],
    [Array(23).fill('w').join(' '), 23],
  ])('"%s" counts %i words', (phrase, count) => {
    expect(wordCount(phrase)).toBe(count);
  });
});

describe('pairing times and progress', () => {
  test('an expiry today shows no week day; one tomorrow does', () => {
    const now = new Date(2026, 11, 17, 9, 0).getTime();
    const today = expiryText(new Date(2026, 11, 17, 9, 30).getTime(), now);
    const tomorrow = expiryText(new Date(2026, 11, 18, 9, 30).getTime(), now);
    const weekday = new Date(2026, 11, 18).toLocaleDateString(undefined, { weekday: 'short' });
    expect(today).not.toContain(weekday);
    expect(tomorrow).toContain(weekday);
  });

  test.each([
    [0, 0, null],
    [1, 3, 33],
    [2, 3, 67],
    [5, 5, 100],
  ])('%i of %i is %s %', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });
});
