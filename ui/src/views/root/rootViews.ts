// The view that fills a window of each role, by its name in `views`. Plain
// data: the build reads it too, to have each window's views fetched from its
// HTML before any script runs.

import type { WindowRole } from '../../shell/role';

export const ROOT_VIEWS = {
  main: 'mainLayout',
  friends: 'friends',
  chat: 'chat',
  channel: 'channel',
  lens: 'lens',
  overlay: 'overlay',
} as const satisfies Record<WindowRole['kind'], string>;
