// Coming back to a window after a while away: what happened meanwhile is
// fetched again, since events may have been missed while the machine slept.

import { api } from '../../shell/api';
import { friendsStore, loadFriends, openConversation } from '../../shell/stores/friends.svelte';
import { refreshLastSeen } from '../../shell/stores/lastSeen.svelte';
import { loadLiveChannels } from '../../shell/stores/servers.svelte';
import { dmCallStore, loadDmCallTopics, restoreCall, syncVoiceState } from '../../shell/stores/voice.svelte';

/** Shorter absences (a glance at another window) refresh nothing. */
export const ABSENCE_MS = 20_000;

const ignore = () => {};

/**
 * `withVoice`: the window that owns the call's page side (the main window)
 * restores the call; the others only take up where it is.
 */
export async function resumeAfterAbsence(withVoice: boolean): Promise<void> {
  await refreshLastSeen();
  await Promise.allSettled([api.appResumed(), loadFriends(), loadDmCallTopics(), withVoice ? restoreCall({ takeUpVideo: false }) : syncVoiceState()]);
  if (friendsStore.selected && !friendsStore.showDiscover) await openConversation(friendsStore.selected).catch(ignore);
  // A friend's call that started or ended meanwhile shows, or stops ringing.
  await Promise.allSettled(Object.values(dmCallStore.topics).map((topic) => loadLiveChannels(topic)));
}

export interface AbsenceOptions {
  /** Restore the call on coming back (the main window). */
  voice?: boolean;
  resume?: (withVoice: boolean) => Promise<void>;
}

/**
 * Notes when the window is hidden or loses focus, and resumes when it comes
 * back after at least ABSENCE_MS. Returns the function that stops watching.
 */
export function watchAbsence({ voice = false, resume = resumeAfterAbsence }: AbsenceOptions = {}): () => void {
  let leftAt: number | null = null;
  const leave = () => {
    leftAt = Date.now();
  };
  const come = () => {
    const at = leftAt;
    leftAt = null;
    if (at !== null && Date.now() - at >= ABSENCE_MS) void resume(voice).catch(ignore);
  };
  const onVisibility = () => (document.visibilityState === 'hidden' ? leave() : come());
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('blur', leave);
  window.addEventListener('focus', come);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('blur', leave);
    window.removeEventListener('focus', come);
  };
}
