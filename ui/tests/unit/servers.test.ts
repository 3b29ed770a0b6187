import { beforeEach, describe, expect, test } from 'vitest';
import type { Member, Server } from '../../src/shell/records';
import { identityStore, isServerOwner, isStandardServerIOwn } from '../../src/shell/stores/identity.svelte';
import { messagesStore, setChannelPage } from '../../src/shell/stores/messages.svelte';
import { navStore, selectChannel, selectServer } from '../../src/shell/stores/navigation.svelte';
import {
  channelsStore,
  connectivityStore,
  forgetServer,
  liveChannelTitle,
  loadConnectivity,
  loadMembers,
  memberName,
  membersStore,
  onlineMembersOf,
  reachability,
  reachedBy,
  refreshServerIcon,
  serverIconsStore,
  serversStore,
  upsertChannel,
  upsertMember,
} from '../../src/shell/stores/servers.svelte';
import { bumpMention, serverUnread, unreadStore } from '../../src/shell/stores/unread.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const member = (accountId: string, devices: string[], username = accountId): Member => ({
  accountId,
  nodeId: devices[0],
  devices,
  username,
});

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  membersStore.byServer = {};
  channelsStore.byServer = {};
  serversStore.list = [];
  identityStore.current = { accountId: 'me', nodeId: 'n-me', devices: ['n-me'], username: 'me' };
});

describe('members', () => {
  test('a stored member keeps its devices first, new ones after', () => {
    upsertMember('ns', member('a', ['d1', 'd2']));
    upsertMember('ns', { ...member('a', ['d3', 'd1']), username: 'renamed' });
    expect(membersStore.byServer.ns.a.devices).toEqual(['d1', 'd2', 'd3']);
    expect(memberName('ns', 'd3')).toBe('renamed');
    expect(memberName('ns', 'abcdefghijk')).toBe('abcdefgh');
  });

  test('one load per server at a time; members missing from the answer stay', async () => {
    let answer!: (v: Member[]) => void;
    fake.answers.list_members = () => new Promise((resolve) => (answer = resolve));
    upsertMember('ns', member('old', ['o1']));
    upsertMember('ns', member('a', ['a-stored']));
    const first = loadMembers('ns');
    expect(loadMembers('ns')).toBe(first);
    answer([member('a', ['a-new'])]);
    await first;
    expect(fake.callsOf('list_members')).toHaveLength(1);
    expect(Object.keys(membersStore.byServer.ns).sort()).toEqual(['a', 'old']);
    expect(membersStore.byServer.ns.a.devices).toEqual(['a-new', 'a-stored']);
    fake.answers.list_members = [];
    await loadMembers('ns');
    expect(fake.callsOf('list_members')).toHaveLength(2);
  });

  test('an answer for a forgotten server is ignored', async () => {
    let answer!: (v: Member[]) => void;
    fake.answers.list_members = () => new Promise((resolve) => (answer = resolve));
    const load = loadMembers('ns');
    forgetServer('ns');
    answer([member('a', ['a1'])]);
    await load;
    expect(membersStore.byServer.ns).toBeUndefined();
  });
});

describe('live channel titles', () => {
  test.each([
    ['a named channel', { id: 'l', name: 'Jam', host: 'a' }, 'Jam'],
    ['mine without a name', { id: 'l', name: '  ', host: 'me' }, 'Your live channel'],
    ['a known member', { id: 'l', name: '', host: 'a' }, "Anna's live channel"],
    ['an unknown account', { id: 'l', name: '', host: '0123456789abcdef' }, "01234567's live channel"],
  ])('%s', (_, live, title) => {
    upsertMember('ns', member('a', ['a1'], 'Anna'));
    expect(liveChannelTitle('ns', live)).toBe(title);
  });
});

describe('connectivity', () => {
  test('reached directly, through the host, or not at all', async () => {
    fake.answers.list_connected_peers = ['a2'];
    fake.answers.list_host_peers = null;
    const a = member('a', ['a1', 'a2']);
    const b = member('b', ['b1']);
    expect(reachability('ns', a)).toBe('unknown');
    await loadConnectivity('ns');
    expect(connectivityStore.hostPeerIdsByServer.ns).toEqual([]);
    expect([reachedBy('ns', a), reachability('ns', a)]).toEqual(['direct', 'reachable']);
    expect([reachedBy('ns', b), reachability('ns', b)]).toEqual([null, 'unreachable']);
    fake.answers.list_host_peers = ['b1'];
    await loadConnectivity('ns');
    expect(reachedBy('ns', b)).toBe('vps');
    fake.answers.list_host_peers = { error: 'no host' };
    await loadConnectivity('ns');
    expect(reachedBy('ns', b)).toBeNull();
    fake.answers.list_connected_peers = { error: 'not found' };
    await expect(loadConnectivity('ns')).rejects.toBe('not found');
  });

  test.each([
    ['no peer: only the user, who is a member', [], [], ['me']],
    ['a direct peer reaches one of its devices', ['a2'], [], ['me', 'a']],
    ['the host relays another', [], ['b1'], ['me', 'b']],
    ['both', ['a1'], ['b1'], ['me', 'a', 'b']],
  ])('online members: %s', (_, direct, hosted, online) => {
    for (const m of [member('me', ['n-me']), member('a', ['a1', 'a2']), member('b', ['b1']), member('c', ['c1'])]) upsertMember('ns', m);
    connectivityStore.peerIdsByServer.ns = direct;
    connectivityStore.hostPeerIdsByServer.ns = hosted;
    expect(onlineMembersOf('ns', 'me').map((m) => m.accountId).sort()).toEqual([...online].sort());
    // Not a member of this server: nobody stands in for the user.
    expect(onlineMembersOf('ns', 'stranger').map((m) => m.accountId).sort()).toEqual(online.filter((id) => id !== 'me').sort());
  });
});

describe('server icons', () => {
  const server = (iconHash: string | null): Server => ({ namespaceId: 'ns', name: 'S', ownerNodeId: 'o', iconHash, iconMime: 'image/png' });

  test('fetched once per hash, only while it is still the latest', async () => {
    fake.answers.get_avatar_data_url = (args: any) => `data:image/png;base64,${args.hash}`;
    serversStore.list = [server('h1')];
    await refreshServerIcon(server('h1'));
    await refreshServerIcon(server('h1'));
    expect(fake.callsOf('get_avatar_data_url')).toEqual([
      { cmd: 'get_avatar_data_url', args: { hash: 'h1', fromNodeId: 'o', mimeHint: 'image/png' } },
    ]);
    expect(serverIconsStore.byNamespace.ns).toBe('data:image/png;base64,h1');

    serversStore.list = [server('h3')];
    await refreshServerIcon(server('h2'));
    expect(serverIconsStore.byNamespace.ns).toBe('data:image/png;base64,h1');

    await refreshServerIcon(server(null));
    expect(serverIconsStore.byNamespace.ns).toBeUndefined();
  });
});

describe('navigation and forgetting', () => {
  test('selecting restores the last channel; voice channels are not the last text channel', () => {
    upsertChannel('ns', { id: 'v', name: 'Voice', kind: 'voice', position: 2 });
    upsertChannel('ns', { id: 't', name: 'general', kind: 'text', position: 1 });
    expect(channelsStore.byServer.ns.map((c) => c.id)).toEqual(['t', 'v']);
    selectServer('ns');
    selectChannel('t');
    selectChannel('v');
    expect(navStore.lastTextChannelByServer.ns).toBe('t');
    selectServer('other');
    expect(navStore.currentChannelId).toBeNull();
    navStore.view = 'friends';
    selectServer('ns');
    expect([navStore.view, navStore.currentChannelId]).toEqual(['servers', 'v']);
  });

  test('forgetting a server drops its messages, counts and channels', () => {
    upsertChannel('ns', { id: 't', name: 'general', kind: 'text', position: 1 });
    setChannelPage('t', [{ id: 'm', channelId: 't', authorNodeId: 'a', timestampMs: 1, text: 'x' }], 10);
    bumpMention('ns', 't');
    forgetServer('ns');
    expect([messagesStore.byChannel.t, channelsStore.byServer.ns, unreadStore.byServer.ns, serverUnread('ns')]).toEqual([
      undefined,
      undefined,
      undefined,
      0,
    ]);
  });
});

describe('ownership', () => {
  test.each([
    ['owner account is mine', { ownerAccount: 'me', ownerNodeId: 'x' }, true],
    ['owner account is someone else, even on my node', { ownerAccount: 'you', ownerNodeId: 'n-me' }, false],
    ['no owner account: my node owns it', { ownerAccount: null, ownerNodeId: 'n-me' }, true],
    ['no owner account: another node', { ownerNodeId: 'x' }, false],
  ])('%s', (_, owner, expected) => {
    expect(isServerOwner({ namespaceId: 'ns', name: 'S', ...owner })).toBe(expected);
  });

  test('a Standard server I own must be live', () => {
    const s: Server = { namespaceId: 'std-1', name: 'S', ownerNodeId: 'n-me', instance: 'https://x' };
    expect(isStandardServerIOwn(s)).toBe(true);
    expect(isStandardServerIOwn({ ...s, removed: true })).toBe(false);
    expect(isStandardServerIOwn({ ...s, instance: null })).toBe(false);
    identityStore.current = null;
    expect(isServerOwner(s)).toBe(false);
  });
});

describe('identity', () => {
  test('loads the picture by hash alone; without it the identity still stands', async () => {
    const { loadIdentity } = await import('../../src/shell/stores/identity.svelte');
    fake.answers.get_identity = { accountId: 'a', nodeId: 'n', devices: ['n'], username: 'u', avatarHash: 'h' };
    fake.answers.get_avatar_data_url = 'data:image/png;base64,AA';
    await loadIdentity();
    expect(fake.callsOf('get_avatar_data_url')[0].args).toEqual({ hash: 'h', fromNodeId: null, mimeHint: null });
    expect(identityStore.avatarDataUrl).toBe('data:image/png;base64,AA');
    fake.answers.get_avatar_data_url = { error: 'not found' };
    await loadIdentity();
    expect([identityStore.current?.accountId, identityStore.avatarDataUrl]).toEqual(['a', null]);
  });
});

describe('leaving', () => {
  test('leaving forgets the server and reloads friends; their failures do not matter', async () => {
    const { friendsStore } = await import('../../src/shell/stores/friends.svelte');
    const { leaveServerAndForget, deleteServerAndForget } = await import('../../src/shell/stores/servers.svelte');
    serversStore.list = [
      { namespaceId: 'ns', name: 'A', ownerNodeId: 'o' },
      { namespaceId: 'keep', name: 'B', ownerNodeId: 'o' },
    ];
    upsertChannel('ns', { id: 't', name: 'general', kind: 'text', position: 1 });
    fake.answers.leave_server = null;
    fake.answers.list_friends = [{ accountId: 'f', devices: [], username: 'F' }];
    fake.answers.discover_servers = { error: 'offline' };
    await leaveServerAndForget('ns');
    expect(serversStore.list.map((s) => s.namespaceId)).toEqual(['keep']);
    expect(channelsStore.byServer.ns).toBeUndefined();
    expect(friendsStore.list.map((f) => f.accountId)).toEqual(['f']);
    expect(fake.callsOf('discover_servers')[0].args).toEqual({ reach: false });
    fake.answers.delete_server = { error: 'permission denied' };
    await expect(deleteServerAndForget('keep')).rejects.toBe('permission denied');
    expect(serversStore.list.map((s) => s.namespaceId)).toEqual(['keep']);
  });
});
