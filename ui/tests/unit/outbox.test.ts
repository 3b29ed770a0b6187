import { beforeEach, describe, expect, test } from 'vitest';
import {
  clearUnreached,
  dropEcho,
  echoesFor,
  isUnreached,
  newClientId,
  outboxStore,
  retryEcho,
  sendWithEcho,
  settleEchoes,
} from '../../src/shell/stores/outbox.svelte';

const draft = { namespaceId: 'ns', channelId: 'ch', text: 'hi', filename: null, createdMs: 1000 };

beforeEach(() => {
  outboxStore.echoes = [];
  outboxStore.unreached = {};
});

describe('outbox', () => {
  test('client ids are 16 lowercase hex digits and differ', () => {
    const a = newClientId();
    expect(a).toMatch(/^[0-9a-f]{16}$/);
    expect(newClientId()).not.toBe(a);
  });

  test('a sent echo waits for its confirmation and is marked unreached', async () => {
    let used = '';
    await sendWithEcho(draft, async (id) => {
      used = id;
    });
    expect(echoesFor('ns', 'ch').map((e) => [e.id, e.state])).toEqual([[used, 'sending']]);
    expect(outboxStore.unreached[used]).toEqual({ namespaceId: 'ns', createdMs: 1000 });
    settleEchoes([{ id: used }]);
    expect(outboxStore.echoes).toEqual([]);
    expect(isUnreached(used)).toBe(true);
  });

  test.each([
    ['a text names the mark namespace', 'quor:dm/acc', 'quor:dm/acc'],
    ['false leaves no mark', false, undefined],
  ])('%s', async (_, track, namespace) => {
    await sendWithEcho({ ...draft, namespaceId: 'quor:dm', channelId: 'acc' }, async () => {}, track);
    const id = outboxStore.echoes[0].id;
    expect(outboxStore.unreached[id]?.namespaceId).toBe(namespace);
  });

  test('a failed send shows its error and can be tried again', async () => {
    let attempts = 0;
    await sendWithEcho(draft, async () => {
      attempts++;
      if (attempts === 1) throw 'not found: channel';
    });
    const echo = outboxStore.echoes[0];
    expect([echo.state, echo.error]).toEqual(['failed', 'not found: channel']);
    expect(isUnreached(echo.id)).toBe(false);
    await retryEcho(echo.id);
    expect(attempts).toBe(2);
    expect([outboxStore.echoes[0].state, outboxStore.echoes[0].error]).toEqual(['sending', '']);
    expect(isUnreached(echo.id)).toBe(true);
  });

  test('retry does nothing while the echo is still sending', async () => {
    let release!: () => void;
    let attempts = 0;
    const sending = sendWithEcho(draft, () => {
      attempts++;
      return new Promise<void>((resolve) => (release = resolve));
    });
    await retryEcho(outboxStore.echoes[0].id);
    expect(attempts).toBe(1);
    release();
    await sending;
  });

  test('dropped echoes are gone', async () => {
    await sendWithEcho(draft, async () => {
      throw 'offline';
    });
    dropEcho(outboxStore.echoes[0].id);
    expect(outboxStore.echoes).toEqual([]);
  });

  test('a finished sync clears the marks of its namespace made up to its start', () => {
    outboxStore.unreached = {
      a: { namespaceId: 'ns', createdMs: 100 },
      b: { namespaceId: 'ns', createdMs: 200 },
      c: { namespaceId: 'other', createdMs: 50 },
    };
    clearUnreached('ns', 150);
    expect(Object.keys(outboxStore.unreached).sort()).toEqual(['b', 'c']);
    clearUnreached('ns', 200);
    expect(Object.keys(outboxStore.unreached)).toEqual(['c']);
  });
});
