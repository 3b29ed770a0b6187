// What a channel window loads before it shows its one channel: who the user
// is, then the server with its channels; then, side by side, members,
// connections, live rooms, last-seen times, volumes and friends, whose
// failures leave their part empty.

import { wireChannelEvents } from './events';
import { errorText } from './api';
import { loadFriends } from './stores/friends.svelte';
import { loadIdentity } from './stores/identity.svelte';
import { refreshLastSeen } from './stores/lastSeen.svelte';
import { loadMediaSupport } from './stores/mediaSupport.svelte';
import { selectChannel, selectServer } from './stores/navigation.svelte';
import { loadPeerVolumes } from './stores/peerVolumes.svelte';
import { loadChannels, loadConnectivity, loadLiveChannels, loadMembers, loadServers } from './stores/servers.svelte';
import { syncVoiceState } from './stores/voice.svelte';

const ignore = () => {};

/** Resolves to the text of the first failing load, or "" when the channel could be loaded. */
export async function startChannelWindow(server: string, channel: string): Promise<string> {
  wireChannelEvents();
  selectServer(server);
  selectChannel(channel);
  void loadMediaSupport();
  try {
    await loadIdentity();
    await loadServers();
    await loadChannels(server);
  } catch (error) {
    return errorText(error);
  }
  await Promise.allSettled([
    loadMembers(server),
    loadConnectivity(server),
    loadLiveChannels(server),
    refreshLastSeen(),
    loadPeerVolumes(),
    loadFriends(),
  ]);
  await syncVoiceState();
  return '';
}
