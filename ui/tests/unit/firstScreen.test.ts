// @vitest-environment node
// The window's first screen renders the rows' own components with Svelte's
// server renderer, and the page puts that text in as markup: a peer's text
// must come out of it as characters, never as elements or attributes.

import { JSDOM } from 'jsdom';
import { render } from 'svelte/server';
import { describe, expect, test } from 'vitest';
import type { Message } from '../../src/shell/records';
import { timelineRows } from '../../src/shell/timeline';
import FirstScreen from '../../src/views/channel/FirstScreen.svelte';

const message = (id: string, text: string): Message => ({ id, channelId: 'ch1', authorNodeId: 'node-ann', timestampMs: Date.UTC(2026, 0, 5, 12), text, kind: 'text' });

/** The first screen of `messages`, put in a document as the page puts it in. */
function drawn(messages: Message[]): Document {
  const rows = timelineRows(messages);
  const { head, body } = render(FirstScreen, { props: { rows, namespaceId: 'ns1', before: 0, size: messages.length, besideMembers: false } });
  const { document } = new JSDOM('<!doctype html><html><head></head><body></body></html>').window;
  document.head.insertAdjacentHTML('beforeend', head);
  document.body.insertAdjacentHTML('beforeend', body);
  return document;
}

describe('first screen', () => {
  test.each([
    '<img src=x onerror="alert(1)"><b>bold</b>',
    '</div><script>alert(1)</script>',
    '" onmouseover="alert(1)',
    '<!-- a comment --> & &amp; &lt;',
  ])('the markup of a message %j shows as its text', (text) => {
    const document = drawn([message('m1', 'before'), message('m2', text)]);
    const row = document.getElementById('msg-m2');
    expect(row?.querySelector('.bubble')?.textContent?.trim()).toBe(text);
    expect(document.querySelectorAll('img, b, script').length).toBe(0);
    expect(document.querySelectorAll('[onerror], [onmouseover]').length).toBe(0);
    expect(document.querySelectorAll('[id^="msg-"]').length).toBe(2);
  });

  test('the rows come in order in one layer, with their places in the feed and its style', () => {
    const document = drawn([message('m1', 'one'), message('m2', 'two'), message('m3', 'three')]);
    const layer = document.getElementById('first-screen');
    const rows = [...(layer?.querySelectorAll('[id^="msg-"]') ?? [])];
    expect(rows.map((row) => [row.id, row.getAttribute('aria-posinset'), row.getAttribute('aria-setsize')])).toEqual([
      ['msg-m1', '1', '3'],
      ['msg-m2', '2', '3'],
      ['msg-m3', '3', '3'],
    ]);
    expect(document.head.querySelector('style')?.textContent).toContain('position: fixed');
  });
});
