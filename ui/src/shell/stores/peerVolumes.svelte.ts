// How loud each account plays in calls; 1 is normal and is not stored.

import { api } from '../api';

export const peerVolumesStore = $state({ byAccount: {} as Record<string, number> });

export async function loadPeerVolumes(): Promise<void> {
  try {
    peerVolumesStore.byAccount = await api.getPeerVolumes();
  } catch {
    // Keep the volumes we had.
  }
}

export function peerVolume(accountId: string | null | undefined): number {
  return accountId ? (peerVolumesStore.byAccount[accountId] ?? 1) : 1;
}

function put(accountId: string, volume: number | undefined): void {
  if (volume === undefined || volume === 1) delete peerVolumesStore.byAccount[accountId];
  else peerVolumesStore.byAccount[accountId] = volume;
}

const changes = new Map<string, number>();

/** Applies the volume at once; rolls back when refused, unless a later change started. */
export async function setPeerVolumeOptimistic(accountId: string, volume: number): Promise<number> {
  const seq = (changes.get(accountId) ?? 0) + 1;
  changes.set(accountId, seq);
  const previous = peerVolumesStore.byAccount[accountId];
  peerVolumesStore.byAccount[accountId] = volume;
  try {
    const answered = await api.setPeerVolume(accountId, volume);
    if (changes.get(accountId) === seq) put(accountId, answered);
    return answered;
  } catch (error) {
    if (changes.get(accountId) === seq) put(accountId, previous);
    throw error;
  }
}
