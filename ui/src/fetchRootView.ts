// Imported first by the entry: starts fetching the window's own views, and a
// channel window's newest messages, while the rest of the entry bundle is
// still running, instead of after it; the native side reads the page in the
// meantime.

import { readRole } from './shell/role';
import { fetchNewestPage } from './shell/stores/messages.svelte';
import { fetchRootView } from './views/root/windowViews';

const role = readRole(location.search);
void fetchRootView(role);
// A window opened to join shows a room, which has no messages.
if (role.kind === 'channel' && !role.join) fetchNewestPage(role.server, role.channel);
