// Imported first by the entry: starts fetching the window's own views while
// the rest of the entry bundle is still running, instead of after it. (A
// channel window's newest messages were asked for by its HTML already.) The
// main window paints its start ("Loading…") first and shows its layout only
// once the start has answered: fetched at once, the layout would hold up
// that first paint, so it is fetched right after it.

import { afterPaint } from './shell/afterPaint';
import { readRole } from './shell/role';
import { fetchRootView } from './views/root/windowViews';

const role = readRole(location.search);
if (role.kind === 'main') afterPaint(() => void fetchRootView(role));
else void fetchRootView(role);
