// What the window shows: the current server and channel, the panels, and the
// dialogs opened from anywhere.

import { keepChannel } from './messages.svelte';
import { channelsStore } from './servers.svelte';

export const navStore = $state({
  view: 'servers' as 'servers' | 'friends',
  currentServerNamespaceId: null as string | null,
  currentChannelId: null as string | null,
  lastChannelByServer: {} as Record<string, string>,
  lastTextChannelByServer: {} as Record<string, string>,
});

export const panelsStore = $state({
  showConnections: false,
  showMembers: true,
  showMembersSheet: false,
  showSearch: false,
  pane: 'channels' as 'channels' | 'chat',
});

export const settingsDialogStore = $state({ open: false, section: null as string | null });

export const profileCardStore = $state({ target: null as { namespaceId: string; nodeId: string } | null });

export function selectServer(ns: string): void {
  navStore.view = 'servers';
  if (ns === navStore.currentServerNamespaceId) return;
  navStore.currentServerNamespaceId = ns;
  navStore.currentChannelId = navStore.lastChannelByServer[ns] ?? null;
  keepChannel(navStore.currentChannelId);
}

export function selectChannel(ch: string): void {
  navStore.currentChannelId = ch;
  keepChannel(ch);
  const ns = navStore.currentServerNamespaceId;
  if (ns === null) return;
  navStore.lastChannelByServer[ns] = ch;
  const channel = channelsStore.byServer[ns]?.find((c) => c.id === ch);
  if (channel && channel.kind !== 'voice') navStore.lastTextChannelByServer[ns] = ch;
}

export function openSettings(section?: string | null): void {
  settingsDialogStore.section = section ?? null;
  settingsDialogStore.open = true;
}

export function closeSettings(): void {
  settingsDialogStore.open = false;
  settingsDialogStore.section = null;
}

export function showProfileCard(namespaceId: string, nodeId: string): void {
  profileCardStore.target = { namespaceId, nodeId };
}

export function hideProfileCard(): void {
  profileCardStore.target = null;
}
