// What a channel window loads before it shows its one channel: who the user
// is, the server with its channels and members, friends and what the web
// view can play. Each step that fails leaves its part empty.

import { wireChannelEvents } from './events';
import { loadFriends } from './stores/friends.svelte';
import { loadIdentity } from './stores/identity.svelte';
import { loadMediaSupport } from './stores/mediaSupport.svelte';
import { selectChannel, selectServer } from './stores/navigation.svelte';
import { loadChannels, loadConnectivity, loadLiveChannels, loadMembers, loadServers } from './stores/servers.svelte';

export function startChannelWindow(server: string, channel: string): void {
  wireChannelEvents();
  selectServer(server);
  selectChannel(channel);
  const ignore = () => {};
  void loadIdentity().catch(ignore);
  void loadServers().catch(ignore);
  void loadChannels(server).catch(ignore);
  void loadMembers(server).catch(ignore);
  void loadConnectivity(server).catch(ignore);
  void loadLiveChannels(server);
  void loadFriends().catch(ignore);
  void loadMediaSupport();
}
