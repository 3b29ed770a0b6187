// The main window's start: five steps, each given a fixed time to answer, and
// then the loads that fill the rest in the background.

import { api, errorText } from '../../shell/api';
import { wireEvents } from '../../shell/events';
import { loadLayout } from '../../shell/layout.svelte';
import { setSystemNotifications } from '../../shell/notify';
import { loadPlatform } from '../../shell/platform.svelte';
import { loadDiscovered, loadFriends } from '../../shell/stores/friends.svelte';
import { loadIdentity } from '../../shell/stores/identity.svelte';
import { refreshLastSeen } from '../../shell/stores/lastSeen.svelte';
import { loadMediaSupport } from '../../shell/stores/mediaSupport.svelte';
import { selectServer } from '../../shell/stores/navigation.svelte';
import { loadPeerVolumes } from '../../shell/stores/peerVolumes.svelte';
import { loadServers, serversStore } from '../../shell/stores/servers.svelte';
import { loadStatus } from '../../shell/stores/status.svelte';
import { restoreCall } from '../../shell/stores/voice.svelte';
import { loadUpdatePrefs } from '../../shell/updates.svelte';

/** A step that has not settled by then is taken as hung: the native side may be catching up. */
export const START_STEP_MS = 20_000;

export const startStore = $state({ loading: true, startError: '', started: false });

export interface StartStep {
  name: string;
  run: () => unknown;
}

export const START_STEPS: readonly StartStep[] = [
  { name: 'The platform', run: loadPlatform },
  { name: 'The event bridge', run: wireEvents },
  { name: 'Your account', run: loadIdentity },
  { name: 'Your servers', run: loadServers },
  { name: 'The window shape', run: loadLayout },
];

/** Runs one step against the clock; the timer goes as soon as the step settles. */
export function raceStep(step: StartStep, ms: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${step.name} did not answer.`)), ms);
    Promise.resolve()
      .then(step.run)
      .then(
        () => {
          clearTimeout(timer);
          resolve();
        },
        (error: unknown) => {
          clearTimeout(timer);
          reject(error);
        },
      );
  });
}

/** A time-out shows as its error object's text ("Error: …"); a refused command as its own text. */
export function startErrorText(error: unknown): string {
  return error instanceof Error ? String(error) : errorText(error);
}

const ignore = () => {};

/** What the main window loads once it is up; none of it may hold the window back. */
function loadTheRest(): void {
  void loadStatus().catch(ignore);
  void loadPeerVolumes().catch(ignore);
  void loadUpdatePrefs().catch(ignore);
  void loadMediaSupport();
  void restoreCall();
  void api
    .getSettings()
    .then((settings) => setSystemNotifications(settings.systemNotifications))
    .catch(ignore);
  void loadFriends().catch(ignore);
  void refreshLastSeen();
  void loadDiscovered(false).catch(ignore);
}

/** Runs the start from the first step; "Try again" calls it anew. */
export async function runStartSequence(steps: readonly StartStep[] = START_STEPS, ms = START_STEP_MS): Promise<void> {
  startStore.startError = '';
  startStore.loading = true;
  try {
    for (const step of steps) await raceStep(step, ms);
  } catch (error) {
    startStore.startError = startErrorText(error);
    startStore.loading = false;
    return;
  }
  const first = serversStore.list[0];
  if (first) selectServer(first.namespaceId);
  startStore.loading = false;
  startStore.started = true;
  loadTheRest();
}
