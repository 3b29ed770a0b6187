// What a channel window loads before it shows its one channel: who the user
// is, then the server with its channels; then, side by side, members,
// connections, live rooms, last-seen times, volumes and friends, whose
// failures leave their part empty. A text channel's newest messages are asked
// for as soon as the channels are known, beside the rest.

import { wireChannelEvents } from './events';
import { errorText } from './api';
import { loadFriends } from './stores/friends.svelte';
import { loadIdentity } from './stores/identity.svelte';
import { refreshLastSeen } from './stores/lastSeen.svelte';
import { loadMediaSupport } from './stores/mediaSupport.svelte';
import { fetchNewestPage } from './stores/messages.svelte';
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
    const channels = await loadChannels(server);
    // Rooms show no messages; a text channel's newest page need not wait for the rest.
    if (channels.some((c) => c.id === channel && c.kind !== 'voice')) fetchNewestPage(server, channel);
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
