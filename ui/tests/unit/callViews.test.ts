import { beforeEach, describe, expect, test } from 'vitest';
import { installFakeBridge } from '../support/fake-bridge.js';
import { identityStore } from '../../src/shell/stores/identity.svelte';
import { membersStore } from '../../src/shell/stores/servers.svelte';
import { deviceListText } from '../../src/views/voice/deviceChoice';
import { lensArea } from '../../src/views/voice/lens';
import { OVERLAY_HOLD_MS, overlayRows, trustedName } from '../../src/views/voice/overlay';
import { deviceBadgeFor, participantMenuItems, volumeText } from '../../src/views/voice/participants';

beforeEach(() => {
  installFakeBridge();
  identityStore.current = { accountId: 'acct-me', nodeId: 'me-1', devices: ['me-1', 'me-2'], username: 'me' } as never;
  membersStore.byServer.ns = {
    'acct-me': { accountId: 'acct-me', nodeId: 'me-1', devices: ['me-1', 'me-2'], username: 'me', role: 'admin' },
    'acct-a': { accountId: 'acct-a', nodeId: 'a-1', devices: ['a-1', 'a-2'], username: 'ann', role: 'member' },
  };
});

describe('device badges', () => {
  test.each([
    ['a phone always', [{ nodeId: 'a-1', mobile: true, deviceName: ' Pixel ' }], 0, { kind: 'mobile', label: 'On a phone — Pixel' }],
    ['an unnamed phone', [{ nodeId: 'a-1', mobile: true }], 0, { kind: 'mobile', label: 'On a phone' }],
    ['a single computer gets none', [{ nodeId: 'a-1', deviceName: 'Desk' }, { nodeId: 'me-1' }], 0, null],
    ['two computers of one account', [{ nodeId: 'a-1', deviceName: 'Desk' }, { nodeId: 'a-2', deviceName: 'Laptop' }], 1, { kind: 'desktop', label: 'On a computer — Laptop' }],
    ['my own two devices, one unnamed', [{ nodeId: 'me-1' }, { nodeId: 'me-2', deviceName: '' }], 0, { kind: 'desktop', label: 'On another device' }],
  ])('%s', (_, people, index, badge) => {
    expect(deviceBadgeFor('ns', people, people[index])).toEqual(badge);
  });
});

describe('participant menu', () => {
  const labels = (nodeId: string, ch: string | null = 'room') => participantMenuItems('ns', nodeId, ch).map((i) => i.label);

  test('volume for known others, profile with a server, removal for admins and not of myself', () => {
    expect(labels('a-2')).toEqual(['Volume', 'Profile', 'Remove from the call']);
    expect(labels('me-1')).toEqual(['Profile']);
    expect(labels('stranger')).toEqual(['Profile', 'Remove from the call']);
    expect(labels('a-1', null)).toEqual(['Volume', 'Profile']);
    membersStore.byServer.ns['acct-me'].role = 'member';
    expect(labels('a-1')).toEqual(['Volume', 'Profile']);
  });

  test.each([
    [0, 'Muted'],
    [1, '100%'],
    [0.333, '33%'],
  ])('volume %f reads %s', (value, text) => {
    expect(volumeText(value)).toBe(text);
  });
});

describe('overlay', () => {
  test.each([
    ['', ['abcdef12'], null],
    ['abcdef12', ['abcdef1234567890'], null],
    ['ABCDEF', ['abcdef99'], null],
    ['abcde', ['abcde999'], 'abcde'],
    ['deadbeef', ['00112233'], 'deadbeef'],
    [' Ann ', ['abcdef12'], 'Ann'],
  ])('the name %j of %j is trusted as %j', (name, ids, trusted) => {
    expect(trustedName(name, ids)).toBe(trusted);
  });

  test('speakers stay listed for the hold time; "always" lists everyone; both sorted by node id', () => {
    const people = [
      { nodeId: 'c', speaking: false },
      { nodeId: 'a', speaking: true },
      { nodeId: 'b', speaking: false },
    ];
    const spoke = new Map([['c', 1000], ['b', 0]]);
    const now = 1000 + OVERLAY_HOLD_MS - 1;
    expect(overlayRows('speaking', people, spoke, now).map((p) => p.nodeId)).toEqual(['a', 'c']);
    expect(overlayRows('speaking', people, spoke, now + 1).map((p) => p.nodeId)).toEqual(['a']);
    expect(overlayRows('always', people, spoke, now).map((p) => p.nodeId)).toEqual(['a', 'b', 'c']);
  });
});

test.each([
  [[], 'another device'],
  [[{ deviceName: 'Desk' }], 'Desk'],
  [[{ mobile: true }, { deviceName: ' ' }], 'your phone and another device'],
  [[{ deviceName: 'A' }, { deviceName: 'B' }, { deviceName: 'C' }], 'A, B and C'],
])('device choice names %j as %s', (devices, text) => {
  expect(deviceListText(devices)).toBe(text);
});

describe('QR lens', () => {
  test.each([
    // scale, outer place, outer size, area read
    [1, { x: 100, y: 50 }, { width: 300, height: 300 }, { x: 110, y: 60, width: 280, height: 246 }],
    [2, { x: 200, y: 100 }, { width: 600, height: 600 }, { x: 220, y: 120, width: 560, height: 492 }],
    [1.25, { x: 0, y: 0 }, { width: 400, height: 300 }, { x: 13, y: 13, width: 374, height: 232 }],
    [1.5, { x: -1920, y: 0 }, { width: 10, height: 20 }, { x: -1905, y: 15, width: 1, height: 1 }],
  ])('at scale %f the window at %j sized %j reads %j', (scale, place, size, area) => {
    expect(lensArea(scale, place, size)).toEqual(area);
  });
});
