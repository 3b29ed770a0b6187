import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBridge } from '../support/fake-bridge.js';

type StatusModule = typeof import('../../src/shell/stores/status.svelte');
// Idle detection keeps page-wide state: every test gets a fresh page's worth.
let status: StatusModule;
const IDLE_AFTER_MS = 1_800_000;

let fake: ReturnType<typeof installFakeBridge>;
let idleSeconds: number | null;
let stop = () => {};

const act = () => window.dispatchEvent(new Event('pointerdown'));
const idleCalls = () => fake.callsOf('set_idle').map((c: any) => c.args.idle);

beforeEach(async () => {
  vi.resetModules();
  status = await import('../../src/shell/stores/status.svelte');
  vi.useFakeTimers();
  idleSeconds = 0;
  fake = installFakeBridge({
    answers: {
      set_idle: (args: any) => (args.idle ? 'away' : 'online'),
      set_status: (args: any) => args.status,
      system_idle_seconds: () => idleSeconds,
    },
  });
  stop = status.watchIdle();
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('going away by itself', () => {
  test('the first activity reports presence; later ones within 5 s are ignored', async () => {
    act();
    await vi.advanceTimersByTimeAsync(0);
    expect(idleCalls()).toEqual([false]);
    act();
    window.dispatchEvent(new Event('keydown'));
    await vi.advanceTimersByTimeAsync(0);
    expect(idleCalls()).toEqual([false]);
    expect(fake.callsOf('system_idle_seconds')).toEqual([]);
  });

  test('30 minutes without input anywhere makes the user away; input brings them back', async () => {
    act();
    idleSeconds = 1800;
    await vi.advanceTimersByTimeAsync(IDLE_AFTER_MS);
    expect(idleCalls()).toEqual([false, true]);
    expect(status.statusStore.status).toBe('away');
    act();
    await vi.advanceTimersByTimeAsync(0);
    expect(idleCalls()).toEqual([false, true, false]);
    expect(status.statusStore.status).toBe('online');
  });

  test('input elsewhere on the machine re-arms for the rest of the half hour', async () => {
    act();
    idleSeconds = 600;
    await vi.advanceTimersByTimeAsync(IDLE_AFTER_MS);
    expect(idleCalls()).toEqual([false]);
    idleSeconds = 1800;
    await vi.advanceTimersByTimeAsync(1_200_000 - 1);
    expect(idleCalls()).toEqual([false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(idleCalls()).toEqual([false, true]);
  });

  test('a machine that cannot tell never goes away', async () => {
    act();
    idleSeconds = null;
    await vi.advanceTimersByTimeAsync(3 * IDLE_AFTER_MS);
    expect(idleCalls()).toEqual([false]);
  });

  test('while away, recent input in another application counts as being back', async () => {
    act();
    idleSeconds = 4000;
    await vi.advanceTimersByTimeAsync(IDLE_AFTER_MS);
    expect(status.statusStore.status).toBe('away');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(idleCalls()).toEqual([false, true]);
    idleSeconds = 3;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(idleCalls()).toEqual([false, true, false]);
  });

  test('a refused change keeps the previous flag', async () => {
    act();
    fake.answers.set_idle = { error: 'offline' };
    idleSeconds = 1800;
    await vi.advanceTimersByTimeAsync(IDLE_AFTER_MS);
    fake.answers.set_idle = (args: any) => (args.idle ? 'away' : 'online');
    act();
    await vi.advanceTimersByTimeAsync(5000);
    act();
    await vi.advanceTimersByTimeAsync(0);
    // Not away after the refusal, so the input needs no "back" call.
    expect(idleCalls()).toEqual([false, true]);
  });

  test('choosing a status stores the answer', async () => {
    await status.setStatus('busy');
    expect(status.statusStore.status).toBe('busy');
  });
});
