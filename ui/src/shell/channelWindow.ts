// What a channel window loads: who the user is, then the server with its
// channels and members; the view shows from there. Connections, live rooms,
// last-seen times, volumes, friends and the voice state follow behind it, each
// filling its part as it comes, and their failures leave that part empty. The
// channel's newest messages were asked for by the page's entry already.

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
  const shown = showChannel(server);
  const settled = shown.then(async (failure) => {
    if (failure) return;
    await Promise.allSettled([loadConnectivity(server), loadLiveChannels(server), refreshLastSeen(), loadPeerVolumes(), loadFriends()]);
    await syncVoiceState();
  });
  return { shown, settled };
}

async function showChannel(server: string): Promise<string> {
  try {
    await loadIdentity();
    await loadServers();
    await loadChannels(server);
    // The rows' names come from the members: the view waits for them, not for the rest.
    await loadMembers(server).catch(ignore);
  } catch (error) {
    return errorText(error);
  }
  return '';
}
