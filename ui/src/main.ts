// The page's entry: decide the window's role, mark the root element for the
// style sheet, and mount the root view in place of the HTML's own first screen.

import './fetchRootView';
import { mount } from 'svelte';
import App from './App.svelte';
import { guessPlatform, markPlatform } from './shell/platform.svelte';
import { readRole } from './shell/role';
import './styles/global.css';

markPlatform(guessPlatform(navigator.userAgent));
const role = readRole(location.search);
if (role.kind === 'lens' || role.kind === 'overlay') {
  document.documentElement.setAttribute('data-window', role.kind);
}

const target = document.getElementById('app');
if (!target) throw new Error('the page has no #app element');
// The start the HTML showed gives way to the root view in the same frame.
target.replaceChildren();
mount(App, { target, props: { role } });
