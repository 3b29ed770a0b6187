import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { raceStep, runStartSequence, startErrorText, startStore, type StartStep } from '../../src/views/root/start.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const never = () => new Promise(() => {});

describe('a start step against the clock', () => {
  test('a step that never settles fails with its name after the limit, not before', async () => {
    const outcome = raceStep({ name: 'Your account', run: never }, 20_000).then(
      () => 'resolved',
      (error: unknown) => startErrorText(error),
    );
    await vi.advanceTimersByTimeAsync(19_999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('Error: Your account did not answer.');
  });

  test('a refused step fails with the native text, and its timer is gone', async () => {
    const outcome = raceStep({ name: 'Your servers', run: () => Promise.reject('the store is locked') }, 20_000).catch(startErrorText);
    expect(await outcome).toBe('the store is locked');
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a step that throws at once fails the same way', async () => {
    const step: StartStep = {
      name: 'The event bridge',
      run: () => {
        throw new Error('no bridge');
      },
    };
    expect(await raceStep(step, 20_000).catch(startErrorText)).toBe('Error: no bridge');
  });
});

test('the sequence stops at the first failing step and runs again from the first', async () => {
  const ran: string[] = [];
  let fail = true;
  const steps: StartStep[] = ['one', 'two', 'three'].map((name) => ({
    name,
    run: () => {
      ran.push(name);
      if (name === 'two' && fail) return Promise.reject('two is down');
    },
  }));
  await runStartSequence(steps, 20_000);
  expect(ran).toEqual(['one', 'two']);
  expect(startStore).toMatchObject({ loading: false, startError: 'two is down', started: false });
  fail = false;
  const again = runStartSequence(steps, 20_000);
  expect(startStore).toMatchObject({ loading: true, startError: '' });
  await again;
  expect(ran).toEqual(['one', 'two', 'one', 'two', 'three']);
  expect(startStore).toMatchObject({ loading: false, startError: '', started: true });
});
