// How long the page's hot store paths take: a batch of live messages merged
// into a full channel, an older page put in front, and ranking mention
// candidates over a large server. `npm run bench`.

import { bench, describe } from 'vitest';
import { rankMentionCandidates } from '../src/shell/mentions';
import type { Message } from '../src/shell/records';
import { addMessages, prependOlderPage, setChannelPage } from '../src/shell/stores/messages.svelte';

const message = (i: number, channelId = 'c'): Message => ({
  id: `m${i}`,
  channelId,
  authorNodeId: 'n',
  timestampMs: i,
  text: `message number ${i} with a little text in it`,
  editedAt: null,
  replyTo: null,
  mentions: null,
});

const full = Array.from({ length: 1000 }, (_, i) => message(i));
const batch = Array.from({ length: 200 }, (_, i) => message(1000 + i));
const older = Array.from({ length: 100 }, (_, i) => message(-100 + i));

describe('message window', () => {
  bench('merge 200 live messages into a channel of 1000', () => {
    setChannelPage('c', full, 100);
    addMessages(batch);
  });

  // The floor: the same messages appended and sorted in a plain array.
  bench('reference: plain append and sort of 1200', () => {
    [...full, ...batch].sort((a, b) => a.timestampMs - b.timestampMs).slice(-1000);
  });

  bench('put a page of 100 older messages before 1000', () => {
    setChannelPage('c', full, 100);
    prependOlderPage('c', older, 100);
  });
});

const members = Array.from({ length: 5000 }, (_, i) => ({
  accountId: `a${i}`,
  username: `user${i}`,
  fullName: i % 3 === 0 ? `Anna Member${i}` : `Bo Person${i}`,
}));

describe('mentions', () => {
  bench('rank 5000 members for "an"', () => {
    rankMentionCandidates(members, 'an', 'a1');
  });

  // The floor: one prefix test per member, no ranking or sorting.
  bench('reference: filter 5000 usernames by prefix', () => {
    members.filter((m) => m.username.toLowerCase().startsWith('an')).slice(0, 8);
  });
});
