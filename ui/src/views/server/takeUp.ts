// Taking up a server, from the create-or-join screen and the add-server
// dialog alike: the new server goes into the list and becomes the current one.

import type { Server } from '../../shell/records';
import { api } from '../../shell/api';
import { joinWithProgress } from '../../shell/stores/joinProgress.svelte';
import { selectServer } from '../../shell/stores/navigation.svelte';
import { upsertServer } from '../../shell/stores/servers.svelte';

export function showServer(server: Server): Server {
  upsertServer(server);
  selectServer(server.namespaceId);
  return server;
}

export async function createServerAndShow(name: string, instance?: string): Promise<Server> {
  return showServer(await api.createServer(name, instance));
}

export async function joinServerAndShow(text: string): Promise<Server> {
  return showServer(await joinWithProgress(text));
}
