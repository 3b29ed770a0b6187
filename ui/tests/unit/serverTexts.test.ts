import { describe, expect, test } from 'vitest';
import { inviteSummary, remainingTime, shortLinkLine, type InviteRecord } from '../../src/views/server/inviteTexts';
import { crestLabel, peekWaiting, previewLine, syncText, tally } from '../../src/views/server/navTexts';
import { hostStatusText, storageAmount } from '../../src/views/server/settingsTexts';
import type { Message } from '../../src/shell/records';

const MIN = 60_000;
const HOUR = 60 * MIN;
const NOW = 1_800_000_000_000;

describe('remaining time', () => {
  test.each([
    [59.4 * MIN, 'in 59 min'],
    [59.6 * MIN, 'in 1 h'],
    [47.4 * HOUR, 'in 47 h'],
    [47.6 * HOUR, 'in 2 days'],
    [10 * 24 * HOUR, 'in 10 days'],
  ])('%d ms reads %s', (ms, text) => expect(remainingTime(ms)).toBe(text));
});

describe('invite summary', () => {
  const invite = (over: Partial<InviteRecord>): InviteRecord => ({
    id: 'i1',
    uses: 0,
    maxUses: null,
    revoked: false,
    expiresAt: null,
    role: 'member',
    approval: 'ask',
    live: true,
    ...over,
  });
  test.each([
    [invite({ role: 'admin', approval: 'automatic' }), '0 used, no limit · no expiry · joins as admin · no approval needed'],
    [invite({ uses: 2, maxUses: 5, expiresAt: NOW + 3 * HOUR }), '2 of 5 used · expires in 3 h'],
    [invite({ expiresAt: NOW - 1 }), '0 used, no limit · expired'],
    [invite({ revoked: true, expiresAt: NOW + HOUR }), '0 used, no limit · withdrawn'],
    [invite({ revoked: true, expiresAt: NOW - HOUR }), '0 used, no limit · withdrawn'],
  ])('%o', (record, text) => expect(inviteSummary(record, NOW)).toBe(text));
});

describe('short link line', () => {
  test.each([
    [{ lookup: 'a', opened: 1, usesLeft: 4, expiresAt: NOW + 2 * HOUR }, 'Opened 1 time, 4 left · expires in 2 h'],
    [{ lookup: 'b', opened: 0, usesLeft: null, expiresAt: NOW + 30 * MIN }, 'Opened 0 times · expires in 30 min'],
  ])('%o', (link, text) => expect(shortLinkLine(link, NOW)).toBe(text));
});

describe('navigation texts', () => {
  const server = { name: 'Home', host: null };
  const hosted = { name: 'Home', host: { nodeId: 'h', address: 'vps.example.org' } };
  test.each([
    [0, '0'],
    [99, '99'],
    [100, '99+'],
  ])('tally %d is %s', (n, text) => expect(tally(n)).toBe(text));
  test.each([
    [server, 0, 'No peers connected — not syncing with anyone right now'],
    [server, 1, 'Syncing with 1 peer'],
    [hosted, 3, 'Syncing with 3 peers · hosted on vps.example.org'],
  ])('sync text with %d peers', (s, peers, text) => expect(syncText(s, peers)).toBe(text));
  test.each([
    [1, 5, 'Home, 1 mention for you. Syncing with 2 peers'],
    [3, 5, 'Home, 3 mentions for you. Syncing with 2 peers'],
    [0, 5, 'Home, 5 unread. Syncing with 2 peers'],
    [0, 0, 'Home, all caught up. Syncing with 2 peers'],
  ])('crest label with %d mentions and %d unread', (mentions, unread, text) => expect(crestLabel(server, mentions, unread, 2)).toBe(text));
  test.each([
    [1, 1, { count: '1', text: 'mention or reply for you', more: '' }],
    [2, 7, { count: '2', text: 'mentions or replies for you', more: 'and 5 more unread' }],
    [120, 130, { count: '99+', text: 'mentions or replies for you', more: 'and 10 more unread' }],
    [0, 1, { count: '1', text: 'unread message', more: '' }],
    [0, 4, { count: '4', text: 'unread messages', more: '' }],
    [0, 0, null],
  ])('peek with %d mentions and %d unread', (mentions, unread, waiting) => expect(peekWaiting(mentions, unread)).toEqual(waiting));

  const message = (over: Partial<Message>): Message => ({ id: 'm', channelId: '', authorNodeId: 'n', timestampMs: 0, text: null, ...over });
  test.each([
    [message({ text: '  hello \n  there ' }), false, 'hello there'],
    [message({ text: 'mine' }), true, 'You: mine'],
    [message({ text: null, attachments: [{ blobHash: 'h', filename: 'photo.png', size: 1 }] }), false, 'photo.png'],
    [message({ text: null, kind: 'invite' }), false, 'sent an invitation'],
    [message({ text: '   ' }), true, ''],
    [undefined, false, ''],
  ])('preview of %o', (m, mine, text) => expect(previewLine(m, mine)).toBe(text));
});

describe('server settings texts', () => {
  const MB = 1_048_576;
  test.each([
    [2048 * MB, '2 GB'],
    [1536 * MB, '1.5 GB'],
    [9.5 * MB, '9.5 MB'],
    [10.4 * MB, '10 MB'],
    [9 * MB, '9.0 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(storageAmount(bytes)).toBe(text));
  test.each([
    [null, 'Not answering right now — members carry on peer to peer.'],
    [{ reachable: false, held: true, peers: 3 }, 'Not answering right now — members carry on peer to peer.'],
    [{ reachable: true, refused: 'unknown server', held: true, peers: 3 }, 'unknown server'],
    [{ reachable: true, refused: '', held: false, peers: 3 }, 'It says it is not holding this server any more.'],
    [{ reachable: true, held: true, peers: 1 }, 'Holding the server · 1 device connected'],
    [{ reachable: true, held: true, peers: 2 }, 'Holding the server · 2 devices connected'],
  ])('host status %o', (status, text) => expect(hostStatusText(status)).toBe(text));
});
