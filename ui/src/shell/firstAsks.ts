// What a channel window's first screen shows needs three answers of the
// native side: the channel's newest page, who the user is and the server's
// members. The window's HTML asks for them before the rest of the page has
// arrived (src/asksEarly.ts), so the native side reads them meanwhile; the
// first screen and the page take the answers (shell/ahead) as they make the
// same calls through their stores. Every one of those calls is made here.

import { api } from './api';
import type { Message } from './records';

/** Messages in a page of a channel's list. */
export const PAGE = 100;

/** A channel's newest page, as its list asks for it. */
export function askNewestPage(ns: string, ch: string): Promise<Message[]> {
  return api.listMessages(ns, ch, null, PAGE);
}

/** Who the user is, as the identity store asks. */
export const askIdentity = () => api.getIdentity();

/** A server's members, as the members store asks. */
export const askMembers = (ns: string) => api.listMembers(ns);

/** Sends the first screen's asks; their answers are taken by the same calls later. */
export function askFirstScreen(ns: string, ch: string): void {
  // A failure is the taker's to see.
  for (const answer of [askNewestPage(ns, ch), askIdentity(), askMembers(ns)]) answer.catch(() => {});
}
