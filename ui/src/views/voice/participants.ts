// Who a person in a call is: their account, the badge that tells a phone or a
// second computer apart, and what their context menu offers.

import { api } from '../../shell/api';
import type { MenuItem } from '../../shell/stores/contextMenu.svelte';
import { friendByAccountOrDevice } from '../../shell/stores/friends.svelte';
import { identityStore, isMyDevice } from '../../shell/stores/identity.svelte';
import { showProfileCard } from '../../shell/stores/navigation.svelte';
import { peerVolume, setPeerVolumeOptimistic } from '../../shell/stores/peerVolumes.svelte';
import { isOwnerOrAdmin, memberByAccountOrDevice } from '../../shell/stores/servers.svelte';

export interface BadgeFor {
  kind: 'mobile' | 'desktop';
  label: string;
}

export interface CallPerson {
  nodeId: string;
  mobile?: boolean;
  deviceName?: string;
}

export function accountOfNode(ns: string | null, nodeId: string): string {
  if (isMyDevice(nodeId)) return identityStore.current?.accountId ?? nodeId;
  return memberByAccountOrDevice(ns, nodeId)?.accountId ?? nodeId;
}

export function deviceBadgeFor(ns: string | null, people: readonly CallPerson[], person: CallPerson): BadgeFor | null {
  const name = person.deviceName?.trim() ?? '';
  if (person.mobile) return { kind: 'mobile', label: name ? `On a phone — ${name}` : 'On a phone' };
  const account = accountOfNode(ns, person.nodeId);
  const same = people.filter((p) => accountOfNode(ns, p.nodeId) === account).length;
  if (same < 2) return null;
  return { kind: 'desktop', label: name ? `On a computer — ${name}` : 'On another device' };
}

export const volumeText = (value: number): string => (value === 0 ? 'Muted' : `${Math.round(value * 100)}%`);

export function participantMenuItems(ns: string | null, nodeId: string, channelId: string | null): MenuItem[] {
  const items: MenuItem[] = [];
  const mine = isMyDevice(nodeId);
  const account = memberByAccountOrDevice(ns, nodeId)?.accountId ?? friendByAccountOrDevice(nodeId)?.accountId;
  if (account && !mine) {
    items.push({
      kind: 'slider',
      label: 'Volume',
      min: 0,
      max: 2,
      step: 0.05,
      get: () => peerVolume(account),
      set: (value) => void setPeerVolumeOptimistic(account, value).catch(() => {}),
      format: volumeText,
      resetTo: 1,
    });
  }
  if (ns) {
    items.push({ label: 'Profile', action: () => showProfileCard(ns, nodeId) });
    const me = identityStore.current?.accountId;
    if (channelId && !mine && me && isOwnerOrAdmin(ns, me)) {
      items.push({ label: 'Remove from the call', danger: true, action: () => void api.removeFromVoice(ns, channelId, nodeId).catch(() => {}) });
    }
  }
  return items;
}
