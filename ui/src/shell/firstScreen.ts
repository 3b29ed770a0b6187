// The channel window's first screen: its newest rows, drawn from the same
// components by a small bundle of its own before the page's script has run,
// and taken away by the page as it draws its own rows.

import { dropAnswers } from './ahead';

export const FIRST_SCREEN_ID = 'first-screen';

/**
 * Sent on the window when the first screen is drawn or will not be: a
 * channel window's HTML fetches its views' scripts only then
 * (windowPreload.ts), since fetching and compiling them meanwhile slowed
 * the first screen.
 */
export const FIRST_SCREEN_DONE = 'quor-first-screen-done';

/**
 * Removes the first screen. Called in the task that draws the list's own
 * rows (or shows something else in its place), so no frame shows both, and
 * never two elements of one "msg-<id>" at once: it goes before they come.
 */
export function takeOverFirstScreen(): void {
  document.getElementById(FIRST_SCREEN_ID)?.remove();
  dropAnswers();
}
