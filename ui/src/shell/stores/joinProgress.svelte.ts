// The stages of a running join, as "join-progress" reports them.

import { api } from '../api';
import type { Server } from '../records';

export const joinProgressStore = $state({ stage: null as string | null, history: [] as string[] });

export function pushJoinStage(stage: string): void {
  const history = joinProgressStore.history;
  if (history[history.length - 1] !== stage) history.push(stage);
  joinProgressStore.stage = stage;
}

export function resetJoinProgress(): void {
  joinProgressStore.stage = null;
  joinProgressStore.history = [];
}

export async function joinWithProgress(ticket: string): Promise<Server> {
  resetJoinProgress();
  try {
    const server = await api.joinServer(ticket);
    pushJoinStage('connected');
    return server;
  } catch (error) {
    pushJoinStage('failed');
    throw error;
  }
}
