// Servers and what belongs to each: channels, members, live channels, peer
// connectivity and icons.

import { api } from '../api';
import { askMembers } from '../firstAsks';
import type { Channel, LiveChannel, Member, Server } from '../records';
import { loadDiscovered, loadFriends } from './friends.svelte';
import { identityStore } from './identity.svelte';
import { dropChannelMessages } from './messages.svelte';
import { clearServerUnread } from './unread.svelte';

export const serversStore = $state({ list: [] as Server[] });
export const channelsStore = $state({ byServer: {} as Record<string, Channel[]> });
export const membersStore = $state({ byServer: {} as Record<string, Record<string, Member>> });
export const liveChannelsStore = $state({ byServer: {} as Record<string, LiveChannel[]> });
export const connectivityStore = $state({
  peerIdsByServer: {} as Record<string, string[]>,
  hostPeerIdsByServer: {} as Record<string, string[]>,
});
export const serverIconsStore = $state({ byNamespace: {} as Record<string, string> });

// Servers.

export async function loadServers(): Promise<Server[]> {
  const list = await api.listServers();
  serversStore.list = list;
  return list;
}

export function upsertServer(server: Server): void {
  const at = serversStore.list.findIndex((s) => s.namespaceId === server.namespaceId);
  if (at >= 0) serversStore.list[at] = server;
  else serversStore.list.push(server);
}

export function markServerRemoved(ns: string): void {
  const server = serversStore.list.find((s) => s.namespaceId === ns);
  if (server) server.removed = true;
}

async function dropServer(ns: string): Promise<void> {
  serversStore.list = serversStore.list.filter((s) => s.namespaceId !== ns);
  forgetServer(ns);
  await Promise.allSettled([loadFriends(), loadDiscovered()]);
}

export async function leaveServerAndForget(ns: string): Promise<void> {
  await api.leaveServer(ns);
  await dropServer(ns);
}

export async function deleteServerAndForget(ns: string): Promise<void> {
  await api.deleteServer(ns);
  await dropServer(ns);
}

/** Drops every per-server entry of the window. */
export function forgetServer(ns: string): void {
  for (const channel of channelsStore.byServer[ns] ?? []) dropChannelMessages(channel.id);
  delete channelsStore.byServer[ns];
  delete membersStore.byServer[ns];
  membersRequests.delete(ns);
  delete liveChannelsStore.byServer[ns];
  clearServerUnread(ns);
  delete connectivityStore.peerIdsByServer[ns];
  delete connectivityStore.hostPeerIdsByServer[ns];
  forgetIcon(ns);
}

// Channels.

const byPosition = (a: Channel, b: Channel) => a.position - b.position;

export function upsertChannel(ns: string, channel: Channel): void {
  const list = [...(channelsStore.byServer[ns] ?? [])];
  const at = list.findIndex((c) => c.id === channel.id);
  if (at >= 0) list[at] = channel;
  else list.push(channel);
  channelsStore.byServer[ns] = list.sort(byPosition);
}

export async function loadChannels(ns: string): Promise<Channel[]> {
  const list = (await api.listChannels(ns)).sort(byPosition);
  channelsStore.byServer[ns] = list;
  return list;
}

// Members.

const union = (first: readonly string[], second: readonly string[]): string[] => [...new Set([...first, ...second])];

export function upsertMember(ns: string, member: Member): void {
  membersStore.byServer[ns] ??= {};
  const members = membersStore.byServer[ns];
  const stored = members[member.accountId];
  members[member.accountId] = { ...member, devices: union(stored?.devices ?? [], member.devices ?? []) };
}

export function dropMember(ns: string, accountId: string): void {
  delete membersStore.byServer[ns]?.[accountId];
}

export function membersOf(ns: string | null | undefined): Member[] {
  return ns ? Object.values(membersStore.byServer[ns] ?? {}) : [];
}

const membersRequests = new Map<string, Promise<void>>();

/** One request per server at a time; members absent from the answer stay. */
export function loadMembers(ns: string): Promise<void> {
  const running = membersRequests.get(ns);
  if (running) return running;
  const request: Promise<void> = askMembers(ns)
    .then((answer) => {
      if (membersRequests.get(ns) !== request) return;
      membersStore.byServer[ns] ??= {};
      const members = membersStore.byServer[ns];
      for (const member of answer) {
        const stored = members[member.accountId];
        members[member.accountId] = { ...member, devices: union(member.devices ?? [], stored?.devices ?? []) };
      }
    })
    .finally(() => {
      if (membersRequests.get(ns) === request) membersRequests.delete(ns);
    });
  membersRequests.set(ns, request);
  return request;
}

export function memberByAccountOrDevice(ns: string | null | undefined, id: string): Member | undefined {
  if (!ns) return undefined;
  const members = membersStore.byServer[ns];
  if (!members) return undefined;
  return members[id] ?? Object.values(members).find((m) => m.devices?.includes(id));
}

export function memberName(ns: string | null | undefined, id: string): string {
  return memberByAccountOrDevice(ns, id)?.username || id.slice(0, 8);
}

export function roleOf(ns: string, accountId: string): Member['role'] | undefined {
  return membersStore.byServer[ns]?.[accountId]?.role;
}

export function isOwnerOrAdmin(ns: string, accountId: string): boolean {
  const role = roleOf(ns, accountId);
  return role === 'owner' || role === 'admin';
}

// Live channels.

export async function loadLiveChannels(ns: string): Promise<void> {
  try {
    liveChannelsStore.byServer[ns] = await api.listLiveChannels(ns);
  } catch {
    // Keep the last list.
  }
}

export function liveChannelTitle(ns: string, live: LiveChannel): string {
  if (live.name.trim()) return live.name;
  if (identityStore.current && live.host === identityStore.current.accountId) return 'Your live channel';
  return `${memberName(ns, live.host)}'s live channel`;
}

export function channelTitle(ns: string, ch: string): string | undefined {
  const channel = channelsStore.byServer[ns]?.find((c) => c.id === ch);
  if (channel) return channel.name;
  const live = liveChannelsStore.byServer[ns]?.find((l) => l.id === ch);
  return live ? liveChannelTitle(ns, live) : undefined;
}

// Connectivity.

const sameIds = (stored: readonly string[] | undefined, ids: readonly string[]): boolean =>
  !!stored && stored.length === ids.length && stored.every((id, i) => id === ids[i]);

/**
 * Stores a server's connected and host-carried peers, as the native side
 * reports them; false when they are what is stored already. The report also
 * comes at every synchronisation tick, changed or not, and an unchanged one
 * is left alone so that nothing reading the lists runs again.
 */
export function setConnectivity(ns: string, connected: readonly string[], viaHost: readonly string[]): boolean {
  if (sameIds(connectivityStore.peerIdsByServer[ns], connected) && sameIds(connectivityStore.hostPeerIdsByServer[ns], viaHost))
    return false;
  connectivityStore.peerIdsByServer[ns] = [...connected];
  connectivityStore.hostPeerIdsByServer[ns] = [...viaHost];
  return true;
}

export async function loadConnectivity(ns: string): Promise<void> {
  connectivityStore.peerIdsByServer[ns] = await api.listConnectedPeers(ns);
  try {
    connectivityStore.hostPeerIdsByServer[ns] = (await api.listHostPeers(ns)) ?? [];
  } catch {
    connectivityStore.hostPeerIdsByServer[ns] = [];
  }
}

// An empty list answers before the member is read: a server of thousands asks this of every member.
const counted = (list: readonly string[] | undefined, member: Member): boolean =>
  !!list && list.length > 0 && (list.includes(member.nodeId) || (member.devices ?? []).some((d) => list.includes(d)));

export function reachedBy(ns: string, member: Member): 'direct' | 'vps' | null {
  if (counted(connectivityStore.peerIdsByServer[ns], member)) return 'direct';
  if (counted(connectivityStore.hostPeerIdsByServer[ns], member)) return 'vps';
  return null;
}

export function reachability(ns: string, member: Member): 'reachable' | 'unknown' | 'unreachable' {
  if (reachedBy(ns, member)) return 'reachable';
  const peers = connectivityStore.peerIdsByServer[ns];
  return !peers || peers.length === 0 ? 'unknown' : 'unreachable';
}

/**
 * The members online in a server: the user's own, and those a connected or
 * host-relayed peer reaches. With no peer at all only the user's own record
 * is looked at, not every member of a large server.
 */
export function onlineMembersOf(ns: string, myAccountId: string | undefined): Member[] {
  const direct = connectivityStore.peerIdsByServer[ns] ?? [];
  const hosted = connectivityStore.hostPeerIdsByServer[ns] ?? [];
  if (direct.length === 0 && hosted.length === 0) {
    const mine = myAccountId ? membersStore.byServer[ns]?.[myAccountId] : undefined;
    return mine ? [mine] : [];
  }
  return membersOf(ns).filter((m) => m.accountId === myAccountId || reachedBy(ns, m) !== null);
}

// Server icons.

/** The hash each stored icon was fetched for, and the requests in flight. */
const iconHashes = new Map<string, string>();
const iconRequests = new Set<string>();

function forgetIcon(ns: string): void {
  delete serverIconsStore.byNamespace[ns];
  iconHashes.delete(ns);
  for (const key of iconRequests) if (key.startsWith(`${ns}:`)) iconRequests.delete(key);
}

export async function refreshServerIcon(server: Server): Promise<void> {
  const ns = server.namespaceId;
  const hash = server.iconHash;
  if (!hash) {
    forgetIcon(ns);
    return;
  }
  if (iconHashes.get(ns) === hash) return;
  const key = `${ns}:${hash}`;
  if (iconRequests.has(key)) return;
  iconRequests.add(key);
  try {
    const url = await api.getAvatarDataUrl(hash, server.ownerNodeId, server.iconMime);
    const latest = serversStore.list.find((s) => s.namespaceId === ns)?.iconHash ?? hash;
    if (url !== null && latest === hash) {
      serverIconsStore.byNamespace[ns] = url;
      iconHashes.set(ns, hash);
    }
  } catch {
    // A later refresh asks again.
  } finally {
    iconRequests.delete(key);
  }
}
