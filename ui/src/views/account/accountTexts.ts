// The account section's words that depend on counts and times: what taking
// up another account on this device keeps and loses, and how long a pairing
// code lasts.

const counted = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;
const joined = (parts: string[]): string => parts.filter(Boolean).join(' and ');

/** "the server" for one server, "all {n} servers" otherwise. */
const whichServers = (servers: number): string => (servers === 1 ? 'the server' : `all ${servers} servers`);

export interface CarryOverTexts {
  /** The checkbox's label, or null when there is nothing to bring. */
  box: string | null;
  /** What bringing them means, one line per kind. */
  ticked: string[];
  /** What leaving them behind means. */
  unticked: string;
}

export function carryOverTexts(servers: number, friends: number): CarryOverTexts {
  if (servers === 0 && friends === 0) return { box: null, ticked: [], unticked: '' };
  const what = joined([servers > 0 ? counted(servers, 'server', 'servers') : '', friends > 0 ? counted(friends, 'friend', 'friends') : '']);
  const ticked: string[] = [];
  if (servers > 0) {
    ticked.push(
      `In ${whichServers(servers)} this device is in, you appear as the new account instead of the old one. Private channels there go quiet until whoever runs the server hands the new account a key.`,
    );
  }
  if (friends > 0) {
    const whom = friends === 1 ? 'friend' : `${friends} friends`;
    ticked.push(`Your ${whom} stay in the list, but they still know this device by the old account until you exchange codes again.`);
  }
  const loss = joined([
    servers === 0 ? '' : servers === 1 ? 'leaves that server' : 'leaves those servers',
    friends === 0 ? '' : friends === 1 ? 'drops that friendship' : 'drops those friendships',
  ]);
  return {
    box: `Bring this device's ${what} across to the new account.`,
    ticked,
    unticked: `Left off, this device ${loss} and ends up with exactly what the account you are linking to has. Nothing is deleted — the old account keeps them wherever its phrase still is.`,
  };
}

export function importText(servers: number): string {
  const republish = servers > 0 ? `, and republishes itself to ${whichServers(servers)} you are in` : '';
  return `Enter the 24-word phrase for the account you want back. This device becomes that account${republish} — your old messages there are recognised as yours again.`;
}

export function replaceText(servers: number): string {
  return `This makes a brand-new keypair and leaves the old one behind. Everyone in ${servers === 1 ? 'your server' : 'your servers'} sees you as a new member, and messages you have already sent stay under the old account.`;
}

/** The number of blank-separated words of a phrase as typed. */
export const wordCount = (phrase: string): number => (phrase.trim() ? phrase.trim().split(/\s+/).length : 0);

export const LIFETIMES: { label: string; minutes: number }[] = [
  { label: '10 minutes', minutes: 10 },
  { label: '30 minutes', minutes: 30 },
  { label: '1 hour', minutes: 60 },
  { label: '24 hours', minutes: 1440 },
];

/** An expiry as hour and minute, with the short week day when it is not today. */
export function expiryText(expiresAt: number, now: number): string {
  const at = new Date(expiresAt);
  const sameDay = at.toDateString() === new Date(now).toDateString();
  return at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit', ...(sameDay ? {} : { weekday: 'short' }) });
}

/** A setup progress as a whole percentage, or null while the total is unknown. */
export const progressPercent = (done: number, total: number): number | null => (total > 0 ? Math.round((done / total) * 100) : null);
