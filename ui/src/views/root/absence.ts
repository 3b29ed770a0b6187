// Coming back to a window after a while away: what happened meanwhile is
// fetched again, since events may have been missed while the machine slept.

import { api } from '../../shell/api';
import { friendsStore, loadFriends, openConversation } from '../../shell/stores/friends.svelte';
import { refreshLastSeen } from '../../shell/stores/lastSeen.svelte';
import { syncVoiceState } from '../../shell/stores/voice.svelte';

/** Shorter absences (a glance at another window) refresh nothing. */
export const ABSENCE_MS = 20_000;

const ignore = () => {};

export async function resumeAfterAbsence(): Promise<void> {
  await refreshLastSeen();
  await Promise.allSettled([api.appResumed(), loadFriends(), syncVoiceState()]);
  if (friendsStore.selected && !friendsStore.showDiscover) await openConversation(friendsStore.selected).catch(ignore);
}

/**
 * Notes when the window is hidden or loses focus, and resumes when it comes
 * back after at least ABSENCE_MS. Returns the function that stops watching.
 */
export function watchAbsence(resume: () => Promise<void> = resumeAfterAbsence): () => void {
  let leftAt: number | null = null;
  const leave = () => {
    leftAt = Date.now();
  };
  const come = () => {
    const at = leftAt;
    leftAt = null;
    if (at !== null && Date.now() - at >= ABSENCE_MS) void resume().catch(ignore);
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
