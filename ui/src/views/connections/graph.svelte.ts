// How this device is connected: one copy of the connection graph, polled and
// sent on by the native side as it changes, shared by every view that shows
// it, and the words and figures drawn from it.

import { api, errorText, listen } from '../../shell/api';
import { everyWhileShown } from '../../shell/shownInterval';
import { memberByAccountOrDevice, serversStore } from '../../shell/stores/servers.svelte';

export type PeerKind = 'direct' | 'relay' | 'mixed' | 'idle';

export interface RelayStatus {
  url: string;
  connected: boolean;
  lastError: string | null;
}

export interface GraphPeer {
  nodeId: string;
  kind: PeerKind;
  directAddrs: string[];
  relayUrls: string[];
  namespaceIds: string[];
  inVoice: boolean;
}

export interface ConnectionGraph {
  nodeId: string;
  relays: RelayStatus[];
  peers: GraphPeer[];
  dialable: boolean;
}

export type ConnectionState = 'unknown' | 'online' | 'connecting' | 'offline';

export const connectionGraphStore = $state({ graph: null as ConnectionGraph | null, error: '' });

export const GRAPH_POLL_MS = 4000;
// A window that has read the graph is sent it by the native side each time it
// changes, for 90 s after the read; within a minute of the last read the
// stored graph is what a read would answer, and a read costs a round trip
// through the engine's processes. The event carries {graph} or {error}.
export const GRAPH_CHANGED = 'connection-graph-changed';
export const GRAPH_READ_EVERY_MS = 60_000;

let watchers = 0;
let stopPolling: (() => void) | null = null;
let stopPushes: (() => void) | null = null;
// Until when pushed changes keep the stored graph current, on the monotonic
// clock (a wall clock set back would hold a copy nobody keeps any more); 0
// when they do not (no good read yet, a failure, nobody watching).
let keptUntil = 0;
// The last answer's text: most reads find nothing changed, and an equal
// graph is not stored again, so nothing that shows it is redrawn.
let lastRead = '';

function storeGraph(graph: ConnectionGraph): void {
  const text = JSON.stringify(graph);
  if (text !== lastRead || !connectionGraphStore.graph) {
    lastRead = text;
    connectionGraphStore.graph = graph;
  }
  connectionGraphStore.error = '';
}

function storeFailure(error: unknown): void {
  keptUntil = 0;
  connectionGraphStore.error = errorText(error);
}

async function readGraph(): Promise<void> {
  if (performance.now() < keptUntil) return;
  try {
    const graph = (await api.connectionGraph()) as ConnectionGraph;
    keptUntil = performance.now() + GRAPH_READ_EVERY_MS;
    storeGraph(graph);
  } catch (error) {
    storeFailure(error);
  }
}

function onPushed(change: { graph?: ConnectionGraph | null; error?: string | null }): void {
  if (change.graph) storeGraph(change.graph);
  else storeFailure(change.error ?? '');
}

/** Registers a watcher; the graph is polled while any is registered and the page is shown. */
export function watchConnectionGraph(): () => void {
  watchers += 1;
  if (watchers === 1) {
    stopPushes = listen(GRAPH_CHANGED, onPushed);
    void readGraph();
    stopPolling = everyWhileShown(GRAPH_POLL_MS, () => void readGraph());
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    watchers -= 1;
    if (watchers === 0) {
      stopPolling?.();
      stopPushes?.();
      stopPolling = stopPushes = null;
      // Changes stop being heard: the next watcher reads afresh.
      keptUntil = 0;
    }
  };
}

export const livePeers = (graph: ConnectionGraph): GraphPeer[] => graph.peers.filter((p) => p.kind !== 'idle');

export function connectionState(graph: ConnectionGraph | null, error: string): ConnectionState {
  if (error || !graph) return 'unknown';
  if (livePeers(graph).length > 0 || graph.relays.some((r) => r.connected)) return 'online';
  return graph.dialable ? 'connecting' : 'offline';
}

export function connectionSentence(graph: ConnectionGraph | null, error: string): string {
  if (error) return 'Connection status unavailable';
  if (!graph) return 'Checking the connection';
  const state = connectionState(graph, error);
  if (state === 'offline') return 'Offline — no route to the network';
  if (state === 'connecting') return 'Connecting';
  if (state === 'unknown') return 'Connection status unavailable';
  const live = livePeers(graph);
  if (live.length === 0) return 'Connected — no peers online';
  const peers = live.length === 1 ? '1 peer' : `${live.length} peers`;
  const relayed = live.filter((p) => p.kind !== 'direct').length;
  return relayed > 0 ? `Connected — ${peers}, ${relayed} through a relay` : `Connected — ${peers}, all direct`;
}

export const PEER_KIND_LABELS: Record<PeerKind, string> = {
  direct: 'Direct',
  relay: 'Through a relay',
  mixed: 'Direct and relay',
  idle: 'No live path',
};

// The graph's drawing, in image units (one unit is one CSS pixel).
export const GRAPH_WIDTH = 500;
export const SELF = { x: 70, radius: 20 };
export const RELAY_BOX = { x: 234, size: 32 };
export const PEER = { x: 430, top: 34, step: 46, radius: 14 };

export const graphHeight = (peers: number): number => Math.max(160, 68 + Math.max(peers, 1) * PEER.step);

export const peerY = (index: number): number => PEER.top + PEER.step * index + PEER.step / 2;

/** A quadratic curve whose control point is the midpoint moved down by `bend`. */
export function edgePath(x1: number, y1: number, x2: number, y2: number, bend: number): string {
  const mx = (x1 + x2) / 2;
  const my = (y1 + y2) / 2 + bend;
  return `M ${x1} ${y1} Q ${mx} ${my} ${x2} ${y2}`;
}

/** The name a peer goes by: the VPS it hosts, a member it is, or its id. */
export function peerLabel(peer: GraphPeer): string {
  const vps = serversStore.list.find((s) => s.host?.nodeId === peer.nodeId);
  if (vps?.host) return `VPS · ${vps.host.address}`;
  for (const ns of peer.namespaceIds) {
    const member = memberByAccountOrDevice(ns, peer.nodeId);
    if (member) return member.username || peer.nodeId.slice(0, 8);
  }
  return peer.nodeId.slice(0, 8);
}

export function serverNames(peer: GraphPeer): string[] {
  return peer.namespaceIds.map((ns) => serversStore.list.find((s) => s.namespaceId === ns)?.name ?? ns.slice(0, 8));
}

/** Live peers whose label, node id or a server name holds the filter text. */
export function filterPeers(peers: readonly GraphPeer[], filter: string): GraphPeer[] {
  const query = filter.trim().toLowerCase();
  const live = peers.filter((p) => p.kind !== 'idle');
  if (!query) return live;
  return live.filter((peer) =>
    [peerLabel(peer), peer.nodeId, ...serverNames(peer)].some((text) => text.toLowerCase().includes(query)),
  );
}
