import { beforeEach, describe, expect, test } from 'vitest';
import { peerVolume, peerVolumesStore, setPeerVolumeOptimistic } from '../../src/shell/stores/peerVolumes.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  peerVolumesStore.byAccount = {};
});

describe('peer volume', () => {
  test('applies at once and takes the answered volume; 1 is not stored', async () => {
    fake.answers.set_peer_volume = (args: any) => Math.min(args.volume, 1.5);
    const change = setPeerVolumeOptimistic('a', 3);
    expect(peerVolume('a')).toBe(3);
    await change;
    expect(peerVolumesStore.byAccount).toEqual({ a: 1.5 });
    fake.answers.set_peer_volume = 1;
    await setPeerVolumeOptimistic('a', 1);
    expect(peerVolumesStore.byAccount).toEqual({});
    expect([peerVolume('a'), peerVolume(null)]).toEqual([1, 1]);
  });

  test('a refused change rolls back and rethrows', async () => {
    peerVolumesStore.byAccount = { a: 0.5 };
    fake.answers.set_peer_volume = { error: 'not in a call' };
    await expect(setPeerVolumeOptimistic('a', 2)).rejects.toBe('not in a call');
    expect(peerVolumesStore.byAccount).toEqual({ a: 0.5 });
    await expect(setPeerVolumeOptimistic('b', 2)).rejects.toBe('not in a call');
    expect(peerVolumesStore.byAccount.b).toBeUndefined();
  });

  test('a failure does not undo a later change', async () => {
    const pending: [(v: unknown) => void, (e: unknown) => void][] = [];
    fake.answers.set_peer_volume = () => new Promise((resolve, reject) => pending.push([resolve, reject]));
    const first = setPeerVolumeOptimistic('a', 2);
    const second = setPeerVolumeOptimistic('a', 3);
    pending[0][1]('busy');
    await expect(first).rejects.toBe('busy');
    expect(peerVolume('a')).toBe(3);
    pending[1][0](3);
    await second;
    expect(peerVolume('a')).toBe(3);
  });
});
