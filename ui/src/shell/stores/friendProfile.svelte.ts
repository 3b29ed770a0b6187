// Whose friend profile is open, so that any view (a message author's face,
// the friends list, a conversation's header) can open it.

export const friendProfileStore = $state({ accountId: null as string | null });

export function showFriendProfile(accountId: string): void {
  friendProfileStore.accountId = accountId;
}

export function hideFriendProfile(): void {
  friendProfileStore.accountId = null;
}
