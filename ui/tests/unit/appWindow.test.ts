import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { beforeClose, closeWindow, CLOSE_STEP_MS } from '../../src/shell/appWindow';
import { installFakeBridge } from '../support/fake-bridge.js';

let fake: ReturnType<typeof installFakeBridge>;
const stops: (() => void)[] = [];
beforeEach(() => {
  fake = installFakeBridge({ label: 'channel-ns-1', answers: { 'plugin:window|close': null } });
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
});

describe('close steps', () => {
  test('a close by the window manager runs the same steps as the page\'s own close, and never closes by itself', async () => {
    const ran: string[] = [];
    stops.push(beforeClose(async () => void ran.push('camera')));
    stops.push(beforeClose(() => Promise.reject(new Error('already stopped'))));
    await fake.requestClose();
    expect(ran).toEqual(['camera']);
    // The shell closes the window once the steps have settled.
    expect(fake.callsOf('plugin:window|close')).toHaveLength(0);
    await closeWindow();
    expect(ran).toEqual(['camera', 'camera']);
    expect(fake.callsOf('plugin:window|close')).toHaveLength(1);
  });

  test('a step that never settles is left behind after the time limit', async () => {
    vi.useFakeTimers();
    let settled = false;
    stops.push(beforeClose(() => new Promise(() => {})));
    const closing = fake.requestClose().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(CLOSE_STEP_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await closing;
    expect(settled).toBe(true);
  });

  test('a stopped step runs no more', async () => {
    let ran = 0;
    const stop = beforeClose(async () => void ran++);
    stop();
    await fake.requestClose();
    expect(ran).toBe(0);
  });
});
