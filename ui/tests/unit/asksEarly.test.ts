// A channel window's HTML sends the first screen's asks before anything else
// of the page has arrived; the page's stores then take those answers through
// their own calls, asking the native side nothing twice.

import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Identity, Member, Message } from '../../src/shell/records';
import { installFakeBridge } from '../support/fake-bridge.js';

const ME: Identity = { accountId: 'acc-me', nodeId: 'node-me', devices: ['node-me'], username: 'me', avatarHash: null } as Identity;
const MEMBERS: Member[] = [{ accountId: 'acc-ann', nodeId: 'node-ann', devices: ['node-ann'], username: 'ann', role: 'member' } as Member];
const PAGE: Message[] = [{ id: 'm1', channelId: 'ch1', authorNodeId: 'node-ann', timestampMs: 1, text: 'hi', kind: 'text' }];

function bridge() {
  return installFakeBridge({ answers: { list_messages: PAGE, get_identity: ME, list_members: MEMBERS } }, window);
}

/** Runs the first asks' script in a window opened with `query`, as its HTML runs it. */
async function openWindow(query: string): Promise<void> {
  history.replaceState(null, '', `/index.html${query}`);
  vi.resetModules();
  await import('../../src/asksEarly');
}

afterEach(() => {
  localStorage.clear();
  delete window.__QUOR_AHEAD__;
  delete window.__QUOR_TIME_FORMAT__;
  history.replaceState(null, '', '/');
  vi.useRealTimers();
});

describe('first asks', () => {
  test('a channel window asks for its newest page, who the user is and the members at once; the page’s stores take those answers', async () => {
    const fake = bridge();
    await openWindow('?window=channel&server=ns1&channel=ch1');
    expect(fake.calls.map((call: { cmd: string; args: unknown }) => [call.cmd, call.args])).toEqual([
      ['list_messages', { namespaceId: 'ns1', channelId: 'ch1', before: null, limit: 100 }],
      ['get_identity', {}],
      ['list_members', { namespaceId: 'ns1' }],
    ]);
    vi.resetModules();
    const { messagesStore, showNewestPage } = await import('../../src/shell/stores/messages.svelte');
    const { identityStore, loadIdentity } = await import('../../src/shell/stores/identity.svelte');
    const { loadMembers, membersStore } = await import('../../src/shell/stores/servers.svelte');
    await showNewestPage('ns1', 'ch1');
    await loadIdentity();
    await loadMembers('ns1');
    expect(messagesStore.byChannel.ch1).toEqual(PAGE);
    expect(identityStore.current?.accountId).toBe('acc-me');
    expect(Object.keys(membersStore.byServer.ns1 ?? {})).toEqual(['acc-ann']);
    // The newest page is asked once more, as the list listens by then.
    expect(fake.calls.map((call: { cmd: string }) => call.cmd)).toEqual(['list_messages', 'get_identity', 'list_members', 'list_messages']);
  });

  test.each([
    ['a channel window opened to join', '?window=channel&server=ns1&channel=ch1&join=1'],
    ['the main window', ''],
    ['a chat window', '?window=chat&account=acc-ann'],
  ])('%s asks nothing ahead and makes no formatter', async (_, query) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const fake = bridge();
    await openWindow(query);
    vi.runAllTimers();
    expect(fake.calls).toEqual([]);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
  });

  test('a channel window makes the time formatter after its asks, in a task of its own', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const fake = bridge();
    await openWindow('?window=channel&server=ns1&channel=ch1');
    expect(fake.calls).toHaveLength(3);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
    vi.runAllTimers();
    expect(window.__QUOR_TIME_FORMAT__?.resolvedOptions()).toMatchObject({ minute: '2-digit' });
  });

  test('with the way times were written kept from the last start, a channel window makes no formatter before its first paint', async () => {
    const { learnPattern, KEY } = await import('../../src/shell/clockPattern');
    localStorage.setItem(KEY, JSON.stringify(learnPattern(new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }), navigator.language)));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const fake = bridge();
    await openWindow('?window=channel&server=ns1&channel=ch1');
    vi.runAllTimers();
    expect(fake.calls).toHaveLength(3);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
  });
});
