// Outgoing messages shown before the native side confirms them (echoes), and
// the messages no other device has picked up yet (unreached marks).

import { errorText } from '../api';
import type { Message } from '../records';

export interface Echo {
  id: string;
  namespaceId: string;
  channelId: string;
  text: string | null;
  filename: string | null;
  createdMs: number;
  state: 'sending' | 'failed';
  error: string;
}

export type EchoDraft = Pick<Echo, 'namespaceId' | 'channelId' | 'text' | 'filename' | 'createdMs'>;

/** Namespace of direct-message echoes; their channel is the friend's account. */
export const DM_NAMESPACE = 'quor:dm';
/** Namespace of a direct conversation's unreached marks. */
export const dmMarkNamespace = (accountId: string): string => `quor:dm/${accountId}`;

export const outboxStore = $state({
  echoes: [] as Echo[],
  unreached: {} as Record<string, { namespaceId: string; createdMs: number }>,
});

const retries = new Map<string, () => Promise<void>>();

/** 16 lowercase hexadecimal digits from 8 random bytes. */
export function newClientId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const findEcho = (id: string): Echo | undefined => outboxStore.echoes.find((e) => e.id === id);

export function failEcho(id: string, text: string): void {
  const echo = findEcho(id);
  if (!echo) return;
  echo.state = 'failed';
  echo.error = text;
}

export function dropEcho(id: string): void {
  outboxStore.echoes = outboxStore.echoes.filter((e) => e.id !== id);
  retries.delete(id);
}

/**
 * Shows the echo at once and sends it under a fresh client id. `track` marks
 * the sent message as unreached: under the echo's namespace when true, under
 * the given namespace when a text, not at all when false.
 */
export function sendWithEcho(
  draft: EchoDraft,
  send: (clientId: string) => Promise<unknown>,
  track: boolean | string = true,
): Promise<void> {
  const id = newClientId();
  const attempt = async () => {
    try {
      await send(id);
      if (track !== false) {
        outboxStore.unreached[id] = {
          namespaceId: typeof track === 'string' ? track : draft.namespaceId,
          createdMs: draft.createdMs,
        };
      }
    } catch (error) {
      failEcho(id, errorText(error));
    }
  };
  putEcho(draft, id, attempt);
  return attempt();
}

/** Shows an echo under a client id the caller made; `retry` repeats its send (it marks failures itself). */
export function putEcho(draft: EchoDraft, id: string, retry: () => Promise<void>): void {
  outboxStore.echoes.push({ ...draft, id, state: 'sending', error: '' });
  retries.set(id, retry);
}

export function retryEcho(id: string): Promise<void> {
  const echo = findEcho(id);
  const attempt = retries.get(id);
  if (!echo || !attempt || echo.state === 'sending') return Promise.resolve();
  echo.state = 'sending';
  echo.error = '';
  return attempt();
}

/** Confirmed messages carry the client id as their id: their echoes go. */
export function settleEchoes(messages: readonly Pick<Message, 'id'>[]): void {
  if (outboxStore.echoes.length === 0 || messages.length === 0) return;
  const ids = new Set(messages.map((m) => m.id));
  const settled = outboxStore.echoes.filter((e) => ids.has(e.id));
  if (settled.length === 0) return;
  outboxStore.echoes = outboxStore.echoes.filter((e) => !ids.has(e.id));
  for (const echo of settled) retries.delete(echo.id);
}

export function echoesFor(ns: string, ch: string): Echo[] {
  return outboxStore.echoes.filter((e) => e.namespaceId === ns && e.channelId === ch);
}

export const isUnreached = (id: string): boolean => id in outboxStore.unreached;

/** A sync with another device finished: marks made up to then are reached. */
export function clearUnreached(ns: string, upToMs: number): void {
  for (const [id, mark] of Object.entries(outboxStore.unreached)) {
    if (mark.namespaceId === ns && mark.createdMs <= upToMs) delete outboxStore.unreached[id];
  }
}
