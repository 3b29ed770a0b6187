// A channel window's first asks, from a small script at the top of its HTML:
// they leave while the document, the page's scripts and its style sheet are
// still arriving, instead of once the first screen's bundle has run, and the
// answers wait for it (shell/ahead); the time formatter is made in that
// wait. Inlined into every window's HTML, so it carries only what it needs.

import { keepAnswers } from './shell/ahead';
import { pageLanguage, readPattern } from './shell/clockPattern';
import { askFirstScreen } from './shell/firstAsks';
import { readRole } from './shell/role';
import { makeTimeFormatEarly } from './shell/timeFormat';

const role = readRole(location.search);
// A window opened to join shows a room, which has no messages.
if (role.kind === 'channel' && !role.join) {
  keepAnswers();
  askFirstScreen(role.server, role.channel);
  // Unless the rows can write their times from the pattern kept last time,
  // which needs no formatter before the first paint. In a task of its own,
  // so that the parser goes on to ask for the window's files first.
  if (!readPattern(pageLanguage())) setTimeout(makeTimeFormatEarly, 0);
}
