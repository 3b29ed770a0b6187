// Requests waiting for this user's answer: a device asking to pair, and
// people asking to join a server.

import { playSound } from '../../sounds/tones.svelte';
import { appWindow } from '../appWindow';
import { notifyJoinRequest } from '../notify';

export interface JoinRequest {
  requestId: string;
  serverName: string;
  accountId: string;
  username: string;
  deviceName: string;
}

export const pairingRequestStore = $state({ request: null as unknown });
export const joinRequestsStore = $state({ queue: [] as JoinRequest[] });

export function queueJoinRequest(request: JoinRequest): void {
  joinRequestsStore.queue.push(request);
}

export function finishJoinRequest(requestId: string): void {
  joinRequestsStore.queue = joinRequestsStore.queue.filter((r) => r.requestId !== requestId);
}

/** Makes sure a waiting join request is noticed: a sound, the taskbar, a notification. */
export async function alertJoinRequest(request: JoinRequest): Promise<void> {
  playSound('joinRequest');
  await appWindow.requestUserAttention().catch(() => {});
  await notifyJoinRequest(request.username, request.serverName);
}
