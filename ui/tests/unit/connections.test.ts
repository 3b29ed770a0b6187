import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  connectionGraphStore,
  connectionSentence,
  connectionState,
  edgePath,
  filterPeers,
  GRAPH_CHANGED,
  GRAPH_POLL_MS,
  GRAPH_READ_EVERY_MS,
  graphHeight,
  peerLabel,
  watchConnectionGraph,
  type ConnectionGraph,
  type GraphPeer,
} from '../../src/views/connections/graph.svelte';
import { NO_RELAY, healthBanner, healthChecks, type HealthReport } from '../../src/views/connections/health';
import { membersStore, serversStore } from '../../src/shell/stores/servers.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const peer = (nodeId: string, kind: GraphPeer['kind'], extra: Partial<GraphPeer> = {}): GraphPeer => ({
  nodeId,
  kind,
  directAddrs: [],
  relayUrls: [],
  namespaceIds: [],
  inVoice: false,
  ...extra,
});
const graph = (peers: GraphPeer[], relayUp = false, dialable = true): ConnectionGraph => ({
  nodeId: 'self',
  relays: [{ url: 'https://relay.example', connected: relayUp, lastError: null }],
  peers,
  dialable,
});

describe('connection state and sentence', () => {
  const cases: [string, ConnectionGraph | null, string, string, string][] = [
    ['one direct and one mixed peer', graph([peer('a', 'direct'), peer('b', 'mixed')]), '', 'online', 'Connected — 2 peers, 1 through a relay'],
    ['a relay and no peer', graph([], true), '', 'online', 'Connected — no peers online'],
    ['one direct peer', graph([peer('a', 'direct'), peer('b', 'idle')]), '', 'online', 'Connected — 1 peer, all direct'],
    ['only idle peers, dialable', graph([peer('a', 'idle')]), '', 'connecting', 'Connecting'],
    ['nothing and not dialable', graph([], false, false), '', 'offline', 'Offline — no route to the network'],
    ['no graph yet', null, '', 'unknown', 'Checking the connection'],
    ['a failed read', graph([peer('a', 'direct')]), 'node stopped', 'unknown', 'Connection status unavailable'],
  ];
  test.each(cases)('%s', (_, g, error, state, sentence) => {
    expect(connectionState(g, error)).toBe(state);
    expect(connectionSentence(g, error)).toBe(sentence);
  });
});

describe('the graph drawing', () => {
  test.each([
    [12, 620],
    [0, 160],
    [1, 160],
    [3, 206],
  ])('%i peers make it %i tall', (n, height) => expect(graphHeight(n)).toBe(height));

  test('edges bend their control point down from the midpoint', () => {
    expect(edgePath(90, 100, 410, 57, -34)).toBe('M 90 100 Q 250 44.5 410 57');
  });
});

describe('peer labels and the filter', () => {
  beforeEach(() => {
    serversStore.list = [
      { namespaceId: 'ns-one-1234', name: 'Book club', ownerNodeId: 'o', host: { nodeId: 'vps-node', address: 'vps.example:4433' } },
      { namespaceId: 'ns-two-5678', name: 'Climbing', ownerNodeId: 'o' },
    ];
    membersStore.byServer = {
      'ns-two-5678': { acc: { accountId: 'acc', nodeId: 'dev-ada', devices: ['dev-ada'], username: 'ada' } },
    };
  });

  test('a VPS host, then a member name, then the short node id', () => {
    expect(peerLabel(peer('vps-node', 'direct'))).toBe('VPS · vps.example:4433');
    expect(peerLabel(peer('dev-ada', 'direct', { namespaceIds: ['ns-one-1234', 'ns-two-5678'] }))).toBe('ada');
    expect(peerLabel(peer('0123456789abcdef', 'relay'))).toBe('01234567');
  });

  test('filters live peers by label, node id or server name, case-insensitively', () => {
    const peers = [
      peer('dev-ada', 'direct', { namespaceIds: ['ns-two-5678'] }),
      peer('zzz-node', 'relay', { namespaceIds: ['ns-one-1234'] }),
      peer('idle-node', 'idle', { namespaceIds: ['ns-one-1234'] }),
    ];
    const ids = (filter: string) => filterPeers(peers, filter).map((p) => p.nodeId);
    expect(ids('')).toEqual(['dev-ada', 'zzz-node']);
    expect(ids('ADA')).toEqual(['dev-ada']);
    expect(ids('book')).toEqual(['zzz-node']);
    expect(ids('zzz')).toEqual(['zzz-node']);
    expect(ids('idle')).toEqual([]);
  });
});

describe('the poller', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge({ answers: { connection_graph: graph([peer('a', 'direct')]) } });
  });
  afterEach(() => vi.useRealTimers());

  const reads = () => fake.callsOf('connection_graph').length;

  test('kept current by pushes, the graph is read at once and then once a minute however many watch; never once all are released', async () => {
    const first = watchConnectionGraph();
    const second = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(1);
    expect(fake.listenerCount(GRAPH_CHANGED)).toBe(1);
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS - GRAPH_POLL_MS);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS * 2);
    expect(reads()).toBe(2);
    first();
    first(); // twice counts once
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS);
    expect(reads()).toBe(3);
    second();
    expect(fake.listenerCount(GRAPH_CHANGED)).toBe(0);
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS * 3);
    expect(reads()).toBe(3);
  });

  test('a pushed change reaches the store at once, without a read', async () => {
    const release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    const stored = connectionGraphStore.graph;
    fake.fire(GRAPH_CHANGED, { graph: graph([peer('a', 'direct'), peer('b', 'relay')]) });
    expect(connectionGraphStore.graph).not.toBe(stored);
    expect(connectionGraphStore.graph?.peers.map((p) => p.kind)).toEqual(['direct', 'relay']);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS * 3);
    expect(reads()).toBe(1);
    release();
  });

  test('a pushed failure shows its text and keeps the graph; the page reads for itself until a read succeeds', async () => {
    const release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    fake.answers.connection_graph = { error: 'reading servers.json' };
    fake.fire(GRAPH_CHANGED, { error: 'reading servers.json' });
    expect(connectionGraphStore.error).toBe('reading servers.json');
    expect(connectionSentence(connectionGraphStore.graph, connectionGraphStore.error)).toBe('Connection status unavailable');
    expect(connectionGraphStore.graph?.peers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS * 2);
    expect(reads()).toBe(3);
    expect(connectionGraphStore.error).toBe('reading servers.json');
    fake.answers.connection_graph = graph([]);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS);
    expect(reads()).toBe(4);
    expect(connectionGraphStore.error).toBe('');
    expect(connectionGraphStore.graph?.peers).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS * 3);
    expect(reads()).toBe(4);
    release();
  });

  test('a failed first read shows its text, and the next tick reads again', async () => {
    fake.answers.connection_graph = { error: 'the node is not running' };
    const release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    expect(connectionGraphStore.error).toBe('the node is not running');
    fake.answers.connection_graph = graph([peer('a', 'direct')]);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS);
    expect(reads()).toBe(2);
    expect(connectionGraphStore.error).toBe('');
    release();
  });

  test('a hidden page is not polled; shown again it uses its copy within the minute and reads after it', async () => {
    let hidden = false;
    const shown = vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    const setHidden = (value: boolean) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    const release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(1);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(GRAPH_POLL_MS * 5);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(1);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS * 2);
    expect(reads()).toBe(1);
    fake.answers.connection_graph = graph([peer('a', 'direct'), peer('b', 'relay')]);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(2);
    expect(connectionGraphStore.graph?.peers).toHaveLength(2);
    release();
    setHidden(true);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS * 2);
    expect(reads()).toBe(2);
    shown.mockRestore();
  });

  test('an unchanged graph leaves the stored one as it is; a changed one replaces it', async () => {
    const release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    const stored = connectionGraphStore.graph;
    fake.fire(GRAPH_CHANGED, { graph: graph([peer('a', 'direct')]) });
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS + GRAPH_POLL_MS);
    expect(reads()).toBe(2);
    expect(connectionGraphStore.graph).toBe(stored);
    fake.answers.connection_graph = graph([peer('a', 'relay')]);
    await vi.advanceTimersByTimeAsync(GRAPH_READ_EVERY_MS);
    expect(connectionGraphStore.graph).not.toBe(stored);
    expect(connectionGraphStore.graph?.peers[0].kind).toBe('relay');
    release();
  });

  test('once nobody watches, pushes are not heard, and the next watcher reads at once', async () => {
    let release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    release();
    fake.answers.connection_graph = graph([peer('z', 'mixed')]);
    release = watchConnectionGraph();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(2);
    expect(connectionGraphStore.graph?.peers[0].nodeId).toBe('z');
    release();
  });
});

describe('health checks', () => {
  const report = (over: Partial<HealthReport> = {}): HealthReport => ({
    nodeId: 'n',
    boundSockets: ['0.0.0.0:5000'],
    relayConnected: true,
    relays: [{ url: 'https://r1', connected: true, lastError: null }],
    relayUrl: '',
    online: true,
    directAddrs: ['1.2.3.4:5000'],
    relayUrls: ['https://r1'],
    syncHost: { enabled: false, port: 11204, portBound: false, autostartEnabled: null },
    ...over,
  });

  test('a healthy device passes all four', () => {
    const checks = healthChecks(report());
    expect(checks.map((c) => [c.label, c.level])).toEqual([
      ['Local network socket', 'pass'],
      ['Relay server connection', 'pass'],
      ['Reached the network', 'pass'],
      ['Reachable by other peers', 'pass'],
    ]);
    expect(checks[1].text).toBe('Connected to https://r1');
    expect(healthBanner(checks).text).toBe('Your connection looks healthy');
  });

  test.each<[string, Partial<HealthReport>, string, string]>([
    ['relay error first', { relayConnected: false, relays: [{ url: 'https://r1', connected: false, lastError: 'refused' }] }, 'Relay server connection', 'refused'],
    ['configured relay', { relayConnected: false, relays: [], relayUrl: 'https://mine' }, 'Relay server connection', 'Not connected to https://mine. Hole-punching to new peers will fail until it answers.'],
    ['no relay at all', { relayConnected: false, relays: [] }, 'Relay server connection', NO_RELAY],
    ['no relay, not online', { relayConnected: false, relays: [], online: false }, 'Reached the network', 'Without a relay there is nothing to come online through; people on your own network still reach you.'],
    ['a relay, not online', { online: false }, 'Reached the network', 'Timed out waiting to come online — you may be offline or behind a restrictive network.'],
    ['relayed only', { directAddrs: [] }, 'Reachable by other peers', 'No direct address discovered — peers can still reach you via a relay, which is slower.'],
    ['nothing dialable', { directAddrs: [], relayUrls: [] }, 'Reachable by other peers', 'No dialable address at all. Peers will not be able to connect to you.'],
  ])('%s', (_, over, label, text) => {
    expect(healthChecks(report(over)).find((c) => c.label === label)?.text).toBe(text);
  });

  test('sync host adds the port and login checks; banner follows the worst', () => {
    const checks = healthChecks(
      report({ online: false, syncHost: { enabled: true, port: 11300, portBound: false, autostartEnabled: true } }),
    );
    expect(checks.slice(4).map((c) => [c.label, c.level, c.text])).toEqual([
      ['Port 11300 bound', 'warn', 'Not bound yet — restart Quor to apply.'],
      ['Starts on login', 'pass', 'The node comes back automatically after a reboot.'],
    ]);
    expect(healthBanner(checks).text).toBe('Working, with some limitations');
    expect(healthBanner(healthChecks(report({ boundSockets: [] }))).text).toBe('Connectivity problems detected');
    expect(healthBanner(null).text).toBe('Checking…');
  });

  test('a device without any relay is limited, not broken', () => {
    const checks = healthChecks(report({ relayConnected: false, relays: [], relayUrls: [], online: false }));
    expect(checks.find((c) => c.label === 'Relay server connection')?.level).toBe('warn');
    expect(healthBanner(checks).text).toBe('Working, with some limitations');
  });
});
