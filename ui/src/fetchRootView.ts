// Imported first by the entry: starts fetching the window's own views while
// the rest of the entry bundle is still running, instead of after it. (A
// channel window's newest messages were asked for by its HTML already.)

import { readRole } from './shell/role';
import { fetchRootView } from './views/root/windowViews';

void fetchRootView(readRole(location.search));
