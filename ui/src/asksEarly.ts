// A channel window's first asks, from a small script at the top of its HTML:
// they leave while the document, the page's scripts and its style sheet are
// still arriving, instead of once the first screen's bundle has run, and the
// answers wait for it (shell/ahead). When the rows cannot write their times
// from a pattern kept or guessed, the locale's data for the time formatter is
// loaded on a worker thread in that wait (shell/timeFormat).
// Inlined into every window's HTML, so it carries only what it needs.

import { keepAnswers } from './shell/ahead';
import { guessPattern } from './shell/clockGuess';
import { pageLanguage, readPattern } from './shell/clockPattern';
import { askFirstScreen } from './shell/firstAsks';
import { readRole } from './shell/role';
import { loadTimeDataAside } from './shell/timeFormat';

const role = readRole(location.search);
// A window opened to join shows a room, which has no messages.
if (role.kind === 'channel' && !role.join) {
  keepAnswers();
  askFirstScreen(role.server, role.channel);
  // Only then: starting a worker costs the first paint about 10 ms.
  const language = pageLanguage();
  if (!readPattern(language) && !guessPattern(language)) loadTimeDataAside();
}
