import { afterEach, describe, expect, test, vi } from 'vitest';
import { lastSeenOf, lastSeenStore, lastSeenText, refreshLastSeen } from '../../src/shell/stores/lastSeen.svelte';
import { installFakeBridge } from '../support/fake-bridge.js';

const NOW = new Date(2026, 5, 15, 12, 0, 0).getTime();
const MIN = 60_000;

describe('lastSeenText', () => {
  test.each([
    [null, ''],
    [NOW, 'Last seen just now'],
    [NOW + 5 * MIN, 'Last seen just now'],
    [NOW - 59_999, 'Last seen just now'],
    [NOW - MIN, 'Last seen 1 minute ago'],
    [NOW - 59 * MIN, 'Last seen 59 minutes ago'],
    [NOW - 60 * MIN, 'Last seen 1 hour ago'],
    [NOW - 23 * 60 * MIN - 59 * MIN, 'Last seen 23 hours ago'],
    [NOW - 24 * 60 * MIN, 'Last seen 1 day ago'],
    [NOW - 6 * 24 * 60 * MIN, 'Last seen 6 days ago'],
  ])('%s', (ms, text) => {
    expect(lastSeenText(ms, NOW)).toBe(text);
  });

  test('older times show the date, with the year only when it differs', () => {
    const sameYear = new Date(2026, 0, 3).getTime();
    const lastYear = new Date(2025, 0, 3).getTime();
    expect(lastSeenText(sameYear, NOW)).toBe(
      `Last seen ${new Date(sameYear).toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}`,
    );
    expect(lastSeenText(lastYear, NOW)).toContain('2025');
    expect(lastSeenText(sameYear, NOW)).not.toContain('2026');
  });
});

describe('refreshLastSeen', () => {
  test('ten calls during one running refresh cause exactly one more call', async () => {
    const fake = installFakeBridge();
    const pending: ((v: unknown) => void)[] = [];
    fake.answers.last_seen = () => new Promise((resolve) => pending.push(resolve));
    const first = refreshLastSeen();
    const more = Array.from({ length: 10 }, () => refreshLastSeen());
    expect(more.every((p) => p === first)).toBe(true);
    pending[0]({ a: 1 });
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(2);
    pending[1]({ a: NOW });
    await first;
    expect(fake.callsOf('last_seen')).toHaveLength(2);
    expect(lastSeenStore.at).toEqual({ a: NOW });
    lastSeenStore.now = NOW;
    expect(lastSeenOf('a')).toBe('Last seen just now');
  });

  test('null gives no times; a failure keeps the old ones', async () => {
    const fake = installFakeBridge({ answers: { last_seen: null } });
    lastSeenStore.at = { a: 1 };
    await refreshLastSeen();
    expect(lastSeenStore.at).toEqual({});
    lastSeenStore.at = { b: 2 };
    fake.answers.last_seen = { error: 'offline' };
    await refreshLastSeen();
    expect(lastSeenStore.at).toEqual({ b: 2 });
  });
});

describe('the clock of the texts', () => {
  afterEach(() => vi.useRealTimers());

  test('moves each minute while shown, stops while hidden, and catches up as the page shows', async () => {
    vi.useFakeTimers({ now: NOW });
    let hidden = false;
    const visibility = vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    const setHidden = (value: boolean) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    installFakeBridge({ answers: { last_seen: { a: NOW - 30_000 } } });
    // A fresh module, so that its clock starts on this test's timers.
    vi.resetModules();
    const { lastSeenOf, refreshLastSeen } = await import('../../src/shell/stores/lastSeen.svelte');
    await refreshLastSeen();
    expect(lastSeenOf('a')).toBe('Last seen just now');
    await vi.advanceTimersByTimeAsync(MIN);
    expect(lastSeenOf('a')).toBe('Last seen 1 minute ago');
    setHidden(true);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(lastSeenOf('a')).toBe('Last seen 1 minute ago');
    setHidden(false);
    expect(lastSeenOf('a')).toBe('Last seen 11 minutes ago');
    await vi.advanceTimersByTimeAsync(MIN);
    expect(lastSeenOf('a')).toBe('Last seen 12 minutes ago');
    visibility.mockRestore();
  });
});
