// Unread and mention counts per server and channel.

export const unreadStore = $state({
  byServer: {} as Record<string, Record<string, number>>,
  mentionsByServer: {} as Record<string, Record<string, number>>,
});

function add(table: Record<string, Record<string, number>>, ns: string, ch: string): void {
  // Read back through the proxy: the assignment's value is the raw object.
  table[ns] ??= {};
  table[ns][ch] = (table[ns][ch] ?? 0) + 1;
}

export function bumpUnread(ns: string, ch: string): void {
  add(unreadStore.byServer, ns, ch);
}

export function bumpMention(ns: string, ch: string): void {
  add(unreadStore.byServer, ns, ch);
  add(unreadStore.mentionsByServer, ns, ch);
}

export function clearUnread(ns: string, ch: string): void {
  delete unreadStore.byServer[ns]?.[ch];
  delete unreadStore.mentionsByServer[ns]?.[ch];
}

export function clearServerUnread(ns: string): void {
  delete unreadStore.byServer[ns];
  delete unreadStore.mentionsByServer[ns];
}

export const unreadCount = (ns: string, ch: string): number => unreadStore.byServer[ns]?.[ch] ?? 0;
export const mentionCount = (ns: string, ch: string): number => unreadStore.mentionsByServer[ns]?.[ch] ?? 0;

const sum = (channels: Record<string, number> | undefined): number =>
  Object.values(channels ?? {}).reduce((total, n) => total + n, 0);

export const serverUnread = (ns: string): number => sum(unreadStore.byServer[ns]);
export const serverMentions = (ns: string): number => sum(unreadStore.mentionsByServer[ns]);
