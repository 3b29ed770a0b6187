// The channel window's first screen and the page are bundles of their own,
// each with its own copy of the api: what the first screen asked for is
// handed to the page's same call once, and never after the page took over.

import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Api } from '../../src/shell/commands';
import { installFakeBridge } from '../support/fake-bridge.js';

/** A fresh copy of the api, as a second bundle has; `keep` makes it the first screen's. */
async function bundle(keep: boolean): Promise<{ api: Api; dropAnswers: () => void }> {
  vi.resetModules();
  const ahead = await import('../../src/shell/ahead');
  if (keep) ahead.keepAnswers();
  const { api } = await import('../../src/shell/api');
  return { api, dropAnswers: ahead.dropAnswers };
}

const MEMBERS = [{ accountId: 'a', nodeId: 'n', devices: ['n'], username: 'ann', role: 'member' }];

afterEach(() => {
  delete window.__QUOR_AHEAD__;
});

describe('answers asked ahead', () => {
  test('the page takes the first screen’s answer for the same call once, then asks for itself', async () => {
    const fake = installFakeBridge({ answers: { list_members: MEMBERS } }, window);
    const first = await bundle(true);
    const page = await bundle(false);
    const early = await first.api.listMembers('ns1');
    expect(await page.api.listMembers('ns1')).toBe(early);
    expect(fake.callsOf('list_members')).toHaveLength(1);
    expect(await page.api.listMembers('ns1')).toEqual(MEMBERS);
    expect(fake.callsOf('list_members')).toHaveLength(2);
  });

  test('a second bundle that keeps answers shares the one kept for the same call, and the page takes it once', async () => {
    const fake = installFakeBridge({ answers: { list_members: MEMBERS } }, window);
    const asks = await bundle(true);
    const screen = await bundle(true);
    const page = await bundle(false);
    const early = asks.api.listMembers('ns1');
    expect(screen.api.listMembers('ns1')).toBe(early);
    expect(await page.api.listMembers('ns1')).toBe(await early);
    expect(fake.callsOf('list_members')).toHaveLength(1);
  });

  test.each([
    { name: 'other arguments', ask: (api: Api) => api.listMembers('ns2'), calls: 2 },
    { name: 'another command', ask: (api: Api) => api.listChannels('ns1'), calls: 1 },
  ])('a call of $name is not answered from ahead', async ({ ask, calls }) => {
    const fake = installFakeBridge({ answers: { list_members: MEMBERS, list_channels: [] } }, window);
    const first = await bundle(true);
    const page = await bundle(false);
    await first.api.listMembers('ns1');
    await ask(page.api);
    expect(fake.callsOf('list_members')).toHaveLength(calls);
  });

  test('a failure asked ahead is the page’s failure, when it takes it', async () => {
    const fake = installFakeBridge({ answers: { list_members: { error: 'Server not found.' } } }, window);
    const first = await bundle(true);
    const page = await bundle(false);
    await expect(first.api.listMembers('ns1')).rejects.toBe('Server not found.');
    await expect(page.api.listMembers('ns1')).rejects.toBe('Server not found.');
    expect(fake.callsOf('list_members')).toHaveLength(1);
  });

  test('what the page did not take before it took over is dropped', async () => {
    const fake = installFakeBridge({ answers: { list_members: MEMBERS } }, window);
    const first = await bundle(true);
    const page = await bundle(false);
    await first.api.listMembers('ns1');
    page.dropAnswers();
    await page.api.listMembers('ns1');
    expect(fake.callsOf('list_members')).toHaveLength(2);
  });
});
