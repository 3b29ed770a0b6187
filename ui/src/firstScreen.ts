// A channel window's first screen. The page's own script (the Svelte client
// runtime and the root view) takes a while to compile and mount; this small
// module, loaded first, asks for the channel's newest page, its members and
// who the user is, renders the rows that fill the window with the rows' own
// components compiled for the server, and writes that text into the page.
// The message list removes it as it draws its own rows; the answers it asked
// for are handed to the page (shell/ahead). The window's HTML fetches its
// views' scripts once this is done (FIRST_SCREEN_DONE).
//
// Peer text is text here too: the server renderer escapes every text and
// attribute value it writes, so the string put in with innerHTML is our own
// render, in which a message's markup is characters, never elements.

import { render } from 'svelte/server';
import { keepAnswers } from './shell/ahead';
import { askNewestPage } from './shell/firstAsks';
import { FIRST_SCREEN_DONE } from './shell/firstScreen';
import { WIDE_WIDTH } from './shell/layout.svelte';
import { guessPlatform, markPlatform } from './shell/platform.svelte';
import { readRole } from './shell/role';
import { RowHeights, rowOffsets, rowsBetween } from './shell/rowLayout';
import { loadIdentity } from './shell/stores/identity.svelte';
import { byTime } from './shell/stores/messages.svelte';
import { loadMembers } from './shell/stores/servers.svelte';
import { rowKind, timelineRows } from './shell/timeline';
import FirstScreen from './views/channel/FirstScreen.svelte';

/** Applies the styles the window's HTML has fetched for its views (the rows' among them), as the page will. */
function applyViewStyles(): Promise<unknown> {
  const preloads = [...document.querySelectorAll<HTMLLinkElement>('link[rel="preload"][as="style"]')];
  // The page's own sheet is fetched ahead too, and applied by the HTML.
  const applied = new Set([...document.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.getAttribute('href')));
  const links = preloads.filter((preload) => !applied.has(preload.getAttribute('href'))).map((preload) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.crossOrigin = '';
    // The same text of the address: the page's loader then sees the style applied and adds it no second time.
    link.href = preload.getAttribute('href') ?? '';
    const loaded = new Promise((settle) => {
      link.addEventListener('load', settle);
      link.addEventListener('error', settle);
    });
    document.head.appendChild(link);
    // A style that has arrived may apply at once: then the rows need not wait
    // for its load event, a task behind the page's own script.
    return link.sheet ?? loaded;
  });
  return Promise.all(links);
}

async function drawFirstScreen(server: string, channel: string): Promise<void> {
  keepAnswers();
  const styled = applyViewStyles();
  const [page] = await Promise.all([askNewestPage(server, channel), loadIdentity(), loadMembers(server).catch(() => {}), styled]);
  // The page drew its own rows first, or has none to show.
  if (page.length === 0 || document.querySelector('[id^="msg-"]')) return;
  const messages = [...page].sort(byTime);
  const rows = timelineRows(messages);
  // The rows the list draws first: a window's height of them, by the heights it guesses.
  const heights = new RowHeights();
  const offsets = rowOffsets(rows.length, (i) => heights.heightOf(rows[i].key, rowKind(rows[i])));
  const range = rowsBetween(offsets, offsets[rows.length] - window.innerHeight, offsets[rows.length]);
  if (!range) return;
  const shown = rows.slice(range[0], range[1] + 1);
  const before = rows.slice(0, range[0]).filter((row) => row.kind === 'message').length;
  const { head, body } = render(FirstScreen, {
    props: { rows: shown, namespaceId: server, before, size: messages.length, besideMembers: window.innerWidth >= WIDE_WIDTH },
  });
  document.head.insertAdjacentHTML('beforeend', head);
  document.body.insertAdjacentHTML('beforeend', body);
}

const done = () => window.dispatchEvent(new Event(FIRST_SCREEN_DONE));
const role = readRole(location.search);
// A window opened to join shows a room, which has no messages.
if (role.kind === 'channel' && !role.join) {
  markPlatform(guessPlatform(navigator.userAgent));
  // Whatever fails here, the page shows the channel as it would have without.
  drawFirstScreen(role.server, role.channel).catch(() => {}).finally(done);
} else {
  done();
}
