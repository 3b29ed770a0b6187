// What a channel window loads: who the user is, then the server with its
// channels and members; the view shows from there. Connections, live rooms,
// last-seen times, volumes, friends and the voice state follow behind it, each
// filling its part as it comes, and their failures leave that part empty. A
// text channel's newest messages are asked for as soon as the channels are
// known.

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

export interface ChannelWindowStart {
  /** The text of the first failing load, or "" once the view can show. */
  shown: Promise<string>;
  /** Every load done, the voice state last (a join waits for it). */
  settled: Promise<void>;
}

export function startChannelWindow(server: string, channel: string): ChannelWindowStart {
  wireChannelEvents();
  selectServer(server);
  selectChannel(channel);
  void loadMediaSupport();
  const shown = showChannel(server, channel);
  const settled = shown.then(async (failure) => {
    if (failure) return;
    await Promise.allSettled([loadConnectivity(server), loadLiveChannels(server), refreshLastSeen(), loadPeerVolumes(), loadFriends()]);
    await syncVoiceState();
  });
  return { shown, settled };
}

async function showChannel(server: string, channel: string): Promise<string> {
  try {
    await loadIdentity();
    await loadServers();
    const channels = await loadChannels(server);
    // Rooms show no messages; a text channel's newest page need not wait for the rest.
    if (channels.some((c) => c.id === channel && c.kind !== 'voice')) fetchNewestPage(server, channel);
    // The rows' names come from the members: the view waits for them, not for the rest.
    await loadMembers(server).catch(ignore);
  } catch (error) {
    return errorText(error);
  }
  return '';
}
