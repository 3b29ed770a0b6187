import { describe, expect, test } from 'vitest';
import { joinProgressStore, joinWithProgress, pushJoinStage } from '../../src/shell/stores/joinProgress.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

describe('join progress', () => {
  test('a join starts afresh and ends "connected" or "failed"', async () => {
    const fake = installFakeBridge({ answers: { join_server: { namespaceId: 'ns', name: 'S', ownerNodeId: 'o' } } });
    pushJoinStage('asking');
    const joining = joinWithProgress('ticket');
    expect(joinProgressStore.history).toEqual([]);
    pushJoinStage('dialling');
    await expect(joining).resolves.toMatchObject({ namespaceId: 'ns' });
    expect(joinProgressStore.history).toEqual(['dialling', 'connected']);
    fake.answers.join_server = { error: 'the invite has expired' };
    await expect(joinWithProgress('old')).rejects.toBe('the invite has expired');
    expect([joinProgressStore.stage, joinProgressStore.history]).toEqual(['failed', ['failed']]);
  });
});
