// The user's status, and going "away" by itself after 30 minutes without
// input on this machine.

import { api } from '../api';
import { checkIdleDisconnect } from './voice.svelte';

export const statusStore = $state({ status: 'online' });

export async function loadStatus(): Promise<void> {
  statusStore.status = await api.getStatus();
}

export async function setStatus(status: string): Promise<void> {
  statusStore.status = await api.setStatus(status);
  idle = false;
}

export const IDLE_AFTER_MS = 1_800_000;
const ACTIVITY_GAP_MS = 5000;
const IDLE_POLL_MS = 20_000;
/** While away, input elsewhere this recent counts as being back. */
const BUSY_ELSEWHERE_S = 20;

let idle = false;
let firstActivity = true;
let watching = false;
let lastHandled = -Infinity;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
let poll: ReturnType<typeof setInterval> | null = null;

async function setIdleFlag(flag: boolean, forced = false): Promise<void> {
  if (flag === idle && !forced) return;
  const previous = idle;
  idle = flag;
  updatePoll();
  try {
    statusStore.status = await api.setIdle(flag);
    if (flag) await checkIdleDisconnect();
  } catch {
    idle = previous;
    updatePoll();
  }
}

function updatePoll(): void {
  if (idle && watching && !poll) {
    poll = setInterval(async () => {
      try {
        const seconds = await api.systemIdleSeconds();
        if (seconds !== null && seconds < BUSY_ELSEWHERE_S) noteActivity();
      } catch {
        // Ask again at the next poll.
      }
    }, IDLE_POLL_MS);
  } else if ((!idle || !watching) && poll) {
    clearInterval(poll);
    poll = null;
  }
}

function arm(ms: number): void {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = setTimeout(checkIdle, ms);
}

async function checkIdle(): Promise<void> {
  idleTimer = null;
  let seconds: number | null;
  try {
    seconds = await api.systemIdleSeconds();
  } catch {
    return;
  }
  if (seconds === null || !watching) return;
  const idleMs = seconds * 1000;
  if (idleMs < IDLE_AFTER_MS) arm(IDLE_AFTER_MS - idleMs);
  else await setIdleFlag(true);
}

/** Any sign of the user: input in this window, or speaking in a call. */
export function noteActivity(): void {
  if (!watching) return;
  const now = Date.now();
  if (idle) {
    void setIdleFlag(false);
  } else if (firstActivity) {
    void setIdleFlag(false, true);
  } else if (now - lastHandled < ACTIVITY_GAP_MS) {
    return;
  }
  firstActivity = false;
  lastHandled = now;
  arm(IDLE_AFTER_MS);
}

const ACTIVITY_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'focus'] as const;

/** Starts watching for input; returns the function that stops it. */
export function watchIdle(): () => void {
  watching = true;
  for (const name of ACTIVITY_EVENTS) window.addEventListener(name, noteActivity, { passive: true });
  return () => {
    watching = false;
    for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, noteActivity);
    if (idleTimer) clearTimeout(idleTimer);
    idleTimer = null;
    updatePoll();
  };
}
