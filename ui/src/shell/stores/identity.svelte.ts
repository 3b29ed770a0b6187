// Who this device and account are, and the questions about ownership that
// depend on it.

import { api } from '../api';
import { askIdentity } from '../firstAsks';
import type { Identity, Member, Server } from '../records';

export const identityStore = $state({
  current: null as Identity | null,
  avatarDataUrl: null as string | null,
  // A device linking itself from the welcome takes up the account's name
  // before its servers arrive; the welcome stays, with the progress, until
  // the user leaves it.
  linking: false,
});

export async function loadIdentity(): Promise<Identity> {
  const identity = await askIdentity();
  identityStore.current = identity;
  try {
    identityStore.avatarDataUrl = identity.avatarHash ? await api.getAvatarDataUrl(identity.avatarHash) : null;
  } catch {
    // The identity stands without its picture; initials show instead.
    identityStore.avatarDataUrl = null;
  }
  return identity;
}

export function isMyAccount(member: Pick<Member, 'accountId'> | null | undefined): boolean {
  const me = identityStore.current;
  return !!me && !!member && member.accountId === me.accountId;
}

export function isMyDevice(nodeId: string | null | undefined): boolean {
  const me = identityStore.current;
  if (!me || !nodeId) return false;
  return nodeId === me.nodeId || me.devices.includes(nodeId);
}

export function isServerOwner(server: Server | null | undefined): boolean {
  const me = identityStore.current;
  if (!server || !me) return false;
  if (server.ownerAccount) return server.ownerAccount === me.accountId;
  return server.ownerNodeId === me.nodeId;
}

export function isStandardServerIOwn(server: Server | null | undefined): boolean {
  return !!server?.instance && !server.removed && isServerOwner(server);
}
