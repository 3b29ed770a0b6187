import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  CHECK_INTERVAL_MS,
  checkForUpdate,
  releasesFrom,
  setUpdateChannel,
  updateBarShown,
  updatesStore,
  watchForUpdates,
} from '../../src/shell/updates.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const entry = (tag: string, extra: Record<string, unknown> = {}) => ({
  tag_name: tag,
  name: '',
  body: 'notes',
  published_at: '2026-01-02T00:00:00Z',
  prerelease: false,
  draft: false,
  html_url: `https://example.test/${tag}`,
  ...extra,
});

describe('the release list', () => {
  test('keeps the product’s tags, drafts and (off beta) pre-releases dropped', () => {
    const list = [
      entry('quor-v1.2.3'),
      entry('v9.9.9'),
      entry('quor-v1.3.0-beta.1', { prerelease: true, name: 'Beta one' }),
      entry('quor-v1.4.0', { draft: true }),
      entry('quor-v1.1.0', { body: null }),
    ];
    expect(releasesFrom(list, 'stable').map((r) => [r.version, r.name, r.notes])).toEqual([
      ['1.2.3', 'quor-v1.2.3', 'notes'],
      ['1.1.0', 'quor-v1.1.0', ''],
    ]);
    expect(releasesFrom(list, 'beta').map((r) => r.version)).toEqual(['1.2.3', '1.3.0-beta.1', '1.1.0']);
    expect(releasesFrom({ message: 'rate limited' }, 'stable')).toEqual([]);
  });
});

describe('checking', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  let answers: Record<string, number | string>;
  beforeEach(() => {
    Object.assign(updatesStore, { prefs: null, verdict: null, checking: false, error: '', dismissed: false });
    answers = {};
    vi.stubGlobal('fetch', async (url: string) => {
      const answer = answers[url] ?? 404;
      return typeof answer === 'number' ? new Response('', { status: answer }) : new Response(answer);
    });
    fake = installFakeBridge({
      answers: {
        get_update_prefs: { channel: 'stable', checkForUpdates: true, manifestUrls: ['https://a/stable.json', 'https://b/stable.json'] },
        set_update_prefs: (args: { channel: string; checkForUpdates: boolean }) => ({
          ...args,
          manifestUrls: [`https://a/${args.channel}.json`],
        }),
        evaluate_update: (args: { manifest: string }) => ({ updateAvailable: args.manifest !== 'old', latestVersion: args.manifest }),
      },
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const A = 'https://a/stable.json';
  const B = 'https://b/stable.json';
  test.each<[string, Record<string, number | string>, string | null, string, unknown[]]>([
    ['404 then 200 uses the second', { [A]: 404, [B]: '2.0.0' }, '2.0.0', '', [{ manifest: '2.0.0', signature: null }]],
    ['404 then 503 reports the last', { [A]: 404, [B]: 503 }, null, 'the release manifest answered 503', []],
    ['the signature beside the manifest goes with it', { [A]: '2.0.0', [`${A}.minisig`]: 'sig A' }, '2.0.0', '',
      [{ manifest: '2.0.0', signature: 'sig A' }]],
    ['a signed second beats an unsigned first', { [A]: '9.0.0', [B]: '2.0.0', [`${B}.minisig`]: 'sig B' }, '2.0.0', '',
      [{ manifest: '2.0.0', signature: 'sig B' }]],
    ['unsigned everywhere sends the first without one', { [A]: '9.0.0', [`${A}.minisig`]: 500, [B]: '2.0.0' }, '9.0.0', '',
      [{ manifest: '9.0.0', signature: null }]],
  ])('%s', async (_, served, version, error, evaluated) => {
    answers = served;
    const verdict = await checkForUpdate();
    expect(verdict?.latestVersion ?? null).toBe(version);
    expect(updatesStore.error).toBe(error);
    expect(updatesStore.checking).toBe(false);
    expect(fake.callsOf('evaluate_update').map((c) => c.args)).toEqual(evaluated);
  });

  test('no address at all', async () => {
    fake.answers.get_update_prefs = { channel: 'stable', checkForUpdates: true, manifestUrls: [] };
    await checkForUpdate();
    expect(updatesStore.error).toBe('there is nowhere to look for a release manifest');
  });

  test('a failed check keeps the previous verdict', async () => {
    answers = { 'https://a/stable.json': '2.0.0' };
    await checkForUpdate();
    answers = {};
    await checkForUpdate();
    expect(updatesStore.verdict?.latestVersion).toBe('2.0.0');
    expect(updatesStore.error).toBe('the release manifest answered 404');
  });

  test('switching to beta clears a dismissal and checks the beta manifest', async () => {
    answers = { 'https://a/stable.json': 'old', 'https://a/beta.json': '3.0.0-beta.1' };
    await checkForUpdate();
    updatesStore.dismissed = true;
    await setUpdateChannel('beta');
    expect(fake.callsOf('set_update_prefs').at(-1)?.args).toEqual({ channel: 'beta', checkForUpdates: true });
    expect(updatesStore.verdict?.latestVersion).toBe('3.0.0-beta.1');
    expect(updateBarShown()).toBe(true);
  });

  test('the schedule checks at once and every six hours, never while offline', async () => {
    vi.useFakeTimers();
    answers = { 'https://a/stable.json': '2.0.0' };
    let online = false;
    vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
    const stop = watchForUpdates();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('evaluate_update')).toHaveLength(0);
    online = true;
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(fake.callsOf('evaluate_update')).toHaveLength(1);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(fake.callsOf('evaluate_update')).toHaveLength(1);
  });
});
