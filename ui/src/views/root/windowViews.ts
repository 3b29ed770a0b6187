// The views the page fetches when a window shows them: a root per window
// role, the main window's screens, and the dialogs the first time they open.
// A window then compiles only a part of the page before its first paint.

import type { WindowRole } from '../../shell/role';
import { ROOT_VIEWS } from './rootViews';

export const views = {
  channel: () => import('./ChannelWindow.svelte'),
  chat: () => import('./ChatWindow.svelte'),
  friends: () => import('../friends/FriendsWindow.svelte'),
  lens: () => import('../voice/QrLens.svelte'),
  overlay: () => import('../voice/VoiceOverlay.svelte'),
  welcome: () => import('../welcome/WelcomeScreen.svelte'),
  createOrJoin: () => import('../welcome/CreateOrJoinScreen.svelte'),
  mainLayout: () => import('./MainLayout.svelte'),
  connections: () => import('../connections/ConnectionsDialog.svelte'),
  friendProfile: () => import('../friends/FriendProfileDialog.svelte'),
  pairingPrompt: () => import('../welcome/PairingPrompt.svelte'),
  joinRequestPrompt: () => import('../welcome/JoinRequestPrompt.svelte'),
  friendRequestPrompt: () => import('../friends/FriendRequestPrompt.svelte'),
  incomingCallPrompt: () => import('../friends/IncomingCallPrompt.svelte'),
  settings: () => import('../../settings/SettingsDialog.svelte'),
  profile: () => import('../account/ProfileDialog.svelte'),
  shortcuts: () => import('../chrome/ShortcutsDialog.svelte'),
};

/** Starts fetching what fills a window of `role` (the main window: its usual layout). */
export function fetchRootView(role: WindowRole): Promise<unknown> {
  return views[ROOT_VIEWS[role.kind]]();
}
