import { beforeEach, describe, expect, test } from 'vitest';
import type { Delivery } from '../../src/shell/records';
import {
  deliveriesStore,
  deliveryState,
  deliveryText,
  fileDeliveryText,
  joinNames,
  loadDeliveries,
} from '../../src/shell/stores/deliveries.svelte';
import { identityStore } from '../../src/shell/stores/identity.svelte';
import { membersStore } from '../../src/shell/stores/servers.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const delivery = (devices: string[], onHost = false, hosted = false): Delivery => ({
  messageId: 'm',
  namespaceId: 'ns',
  devices,
  onHost,
  hosted,
});

beforeEach(() => {
  identityStore.current = { accountId: 'me', nodeId: 'phone', devices: ['phone', 'laptop'], username: 'me' };
  membersStore.byServer.ns = {
    a: { accountId: 'a', nodeId: 'a1', devices: ['a1', 'a2'], username: 'Anna' },
    b: { accountId: 'b', nodeId: 'b1', devices: ['b1'], username: 'Bo' },
    c: { accountId: 'c', nodeId: 'c1', devices: ['c1'], username: 'Cy' },
  };
});

describe('delivery state and text', () => {
  test.each([
    ['only my other device holds it', delivery(['laptop']), 'waiting', 'Only on this device so far. Nobody else has picked it up yet.'],
    ['my other device and the host', delivery(['laptop'], true, true), 'server', 'On the server. Everyone in it gets it from there, whether or not this device is online.'],
    ['waiting with a host', delivery([], false, true), 'waiting', 'Only on this device so far. It goes to the server as soon as the server can be reached.'],
    ['one member on two devices', delivery(['a1', 'a2']), 'delivered', 'Delivered to Anna.'],
    ['two members and the host', delivery(['a1', 'b1'], true, true), 'delivered', 'Delivered to Anna and Bo, and on the server.'],
    ['three members and an unknown device', delivery(['a1', 'b1', 'c1', 'zzzzzzzzzz']), 'delivered', 'Delivered to Anna and 3 others.'],
  ])('%s', (_, d, state, text) => {
    expect(deliveryState(d)).toBe(state);
    expect(deliveryText('ns', d)).toBe(text);
  });

  test('file texts', () => {
    const hosted = delivery([], false, true);
    const plain = delivery([]);
    expect(fileDeliveryText('ns', hosted, { hash: 'h', devices: ['a1'], onHost: true })).toBe('On the server · downloaded by Anna');
    expect(fileDeliveryText('ns', hosted, { hash: 'h', devices: [], onHost: true })).toBe('On the server');
    expect(fileDeliveryText('ns', hosted, { hash: 'h', devices: ['b1'], onHost: false })).toBe(
      'Uploading to the server — keep Quor open on this device · downloaded by Bo',
    );
    expect(fileDeliveryText('ns', plain, { hash: 'h', devices: ['b1', 'laptop'], onHost: false })).toBe('Downloaded by Bo');
    expect(fileDeliveryText('ns', plain, { hash: 'h', devices: ['laptop'], onHost: false })).toBe(
      'Only on this device — others can download it while you are online',
    );
  });

  test('joinNames', () => {
    expect([joinNames([]), joinNames(['A']), joinNames(['A', 'B']), joinNames(['A', 'B', 'C'])]).toEqual([
      '',
      'A',
      'A and B',
      'A and 2 others',
    ]);
  });

  test('loading stores each record by message id; a failure keeps them', async () => {
    const fake = installFakeBridge({ answers: { message_deliveries: [{ ...delivery(['a1']), messageId: 'x' }] } });
    await loadDeliveries('ns');
    expect(Object.keys(deliveriesStore.byMessage)).toEqual(['x']);
    fake.answers.message_deliveries = { error: 'not found' };
    await loadDeliveries('ns');
    expect(Object.keys(deliveriesStore.byMessage)).toEqual(['x']);
  });
});
