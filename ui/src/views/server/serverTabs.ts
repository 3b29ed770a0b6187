// The two ways to take up a server, as tabs.

export type ServerTab = 'create' | 'join';

export const SERVER_TABS: readonly { id: ServerTab; label: string }[] = [
  { id: 'create', label: 'Create a server' },
  { id: 'join', label: 'Join with invite' },
];
