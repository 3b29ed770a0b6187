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

/** A worker as the page starts one; jsdom has no workers. */
class FakeWorker {
  static started: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  terminated = false;
  constructor(readonly url: string) {
    FakeWorker.started.push(this);
  }
  terminate() {
    this.terminated = true;
  }
}

/** The texts of the object URLs made, by URL (jsdom makes none: these stand in). */
const objectUrls = new Map<string, Promise<string>>();

function textOf(blob: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.readAsText(blob);
  });
}

/** From here to the test's end, the page can start workers from object URLs; the workers started. */
function startedWorkers(): FakeWorker[] {
  FakeWorker.started = [];
  objectUrls.clear();
  vi.stubGlobal('Worker', FakeWorker);
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${objectUrls.size}`;
    objectUrls.set(url, textOf(blob));
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  return FakeWorker.started;
}

/** Runs the first asks' script in a window opened with `query`, as its HTML runs it. */
async function openWindow(query: string): Promise<void> {
  history.replaceState(null, '', `/index.html${query}`);
  vi.resetModules();
  await import('../../src/asksEarly');
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  // @ts-expect-error: jsdom has none; the tests that start workers add them.
  delete URL.createObjectURL;
  // @ts-expect-error: as above.
  delete URL.revokeObjectURL;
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
  ])('%s asks nothing ahead, makes no formatter and starts no worker', async (_, query) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const workers = startedWorkers();
    const fake = bridge();
    await openWindow(query);
    vi.runAllTimers();
    expect(fake.calls).toEqual([]);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
    expect(workers).toEqual([]);
  });

  test('a channel window with no way of writing times kept or guessed has the formatter\'s locale data loaded on a worker thread, and makes no formatter on its own', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('es-MX');
    const workers = startedWorkers();
    const fake = bridge();
    await openWindow('?window=channel&server=ns1&channel=ch1');
    expect(fake.calls).toHaveLength(3);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
    expect(workers).toHaveLength(1);
    // The worker makes the formatter the rows make: the same options, so the same data.
    const Real = Intl.DateTimeFormat;
    const made: Intl.ResolvedDateTimeFormatOptions[] = [];
    const answers: unknown[] = [];
    Intl.DateTimeFormat = class extends Real {
      constructor(...args: ConstructorParameters<typeof Real>) {
        super(...args);
        made.push(this.resolvedOptions());
      }
    } as typeof Real;
    try {
      new Function('postMessage', await objectUrls.get(workers[0].url)!)((answer: unknown) => answers.push(answer));
    } finally {
      Intl.DateTimeFormat = Real;
    }
    const { newTimeFormat } = await import('../../src/shell/timeFormat');
    expect(made).toEqual([newTimeFormat().resolvedOptions()]);
    // Its word that it is done ends it and lets its script go.
    expect(answers).toHaveLength(1);
    workers[0].onmessage?.(new MessageEvent('message'));
    expect(workers[0].terminated).toBe(true);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(workers[0].url);
  });

  test.each([
    { name: 'kept from the last start', language: 'es-MX', kept: true },
    { name: 'guessed from the language', language: 'en-US', kept: false },
  ])('with the way times are written $name, a channel window makes no formatter and starts no worker before its first paint', async ({ language, kept }) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    const { learnPattern, KEY } = await import('../../src/shell/clockPattern');
    if (kept) localStorage.setItem(KEY, JSON.stringify(learnPattern(new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }), language)));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const workers = startedWorkers();
    const fake = bridge();
    await openWindow('?window=channel&server=ns1&channel=ch1');
    vi.runAllTimers();
    expect(fake.calls).toHaveLength(3);
    expect(window.__QUOR_TIME_FORMAT__).toBeUndefined();
    expect(workers).toEqual([]);
  });
});
