// Random input for the page's readers of outside data: local storage written
// by other windows or older versions, message text and names from peers, and
// the window's query string. Seeded, so a failure repeats; QUOR_FUZZ_RUNS
// runs longer.

import { describe, expect, test } from 'vitest';
import { findMentions, insertMention, mentionQuery, splitMentions } from '../../src/shell/mentions';
import { initials, nameColour } from '../../src/shell/names';
import * as prefs from '../../src/shell/prefs';
import { readRole } from '../../src/shell/role';

const RUNS = Number(process.env.QUOR_FUZZ_RUNS ?? 300);

function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  const pieces = ['@', ' ', '\n', 'a', 'bo', 'é', '😀', '_', '"', '{', '}', '[', ']', ':', ',', '1', '-1e999', 'null', 'true', '"x"', '\ud800', '=', '&', '%', 'window', 'channel'];
  const text = (max = 24) => Array.from({ length: Math.floor(next() * max) }, () => pick(pieces)).join('');
  const json = (depth = 0): unknown => {
    const kind = Math.floor(next() * (depth > 2 ? 5 : 7));
    if (kind === 0) return null;
    if (kind === 1) return next() > 0.5;
    if (kind === 2) return pick([0, -1, 1.5, 1e308, -30001, 0.6, 100]);
    if (kind === 3) return text(8);
    if (kind === 4) return pick(['dark', 'tiny', 'base', 'warm', 'on', 'off', 'teal', 'top-left']);
    if (kind === 5) return Array.from({ length: Math.floor(next() * 3) }, () => json(depth + 1));
    const keys = ['enabled', 'volume', 'events', 'arrivals', 'model', 'downloaded', 'x', 'y', 'width', 'height', 'friends', 'servers', 'channels', 'message'];
    return Object.fromEntries(Array.from({ length: Math.floor(next() * 4) }, () => [pick(keys), json(depth + 1)]));
  };
  return { next, pick, text, json };
}

const KEYS: string[] = [...Object.values(prefs.PREF), 'quor.main-place', 'quor.main-size'];

describe('random input', () => {
  test('every preference reads to an allowed value whatever is stored', () => {
    const r = random(1);
    for (let i = 0; i < RUNS; i++) {
      localStorage.clear();
      for (const key of KEYS) {
        if (r.next() < 0.7) localStorage.setItem(key, r.next() < 0.5 ? JSON.stringify(r.json()) : r.text());
      }
      expect(['system', 'light', 'dark']).toContain(prefs.readThemeChoice());
      expect(['neutral', 'warm']).toContain(prefs.readTone());
      const sound = prefs.readSoundSettings();
      expect(typeof sound.enabled).toBe('boolean');
      expect(sound.volume).toBeGreaterThanOrEqual(0);
      expect(sound.volume).toBeLessThanOrEqual(1);
      expect(Object.values(sound.events).every((on) => typeof on === 'boolean')).toBe(true);
      const speech = prefs.readSpeechPrefs();
      expect(['tiny', 'base']).toContain(speech.model);
      const place = prefs.readPlace('main');
      if (place) expect(Number.isFinite(place.x) && place.x >= -30000).toBe(true);
      const size = prefs.readSize('main');
      if (size) expect(size.width >= 100 && size.height >= 100).toBe(true);
      const width = prefs.readPanelWidth('channels');
      expect(width >= 240 && width <= 420).toBe(true);
      expect([10, 30, 60, 1440]).toContain(prefs.readPairingMinutes());
      expect(typeof prefs.readFriendsFolded().friends).toBe('boolean');
      prefs.readFriendsOpenServer();
      prefs.readFriendsCorner();
    }
  });

  test('mention helpers keep the text and stay in bounds', () => {
    const r = random(2);
    for (let i = 0; i < RUNS; i++) {
      const text = r.text(40);
      const name = r.text(4);
      for (const at of findMentions(text, name)) expect(text.startsWith(`@${name}`, at)).toBe(true);
      const mentions = [{ accountId: 'a', name }, { accountId: 'b', name: r.text(3) }];
      expect(splitMentions(text, mentions).map((s) => s.text).join('')).toBe(text);
      const caret = Math.floor(r.next() * (text.length + 1));
      const query = mentionQuery(text, caret);
      if (query) {
        expect(text[query.at]).toBe('@');
        const inserted = insertMention(text, query.query, 'anna', query.at);
        expect(inserted.text.slice(inserted.caret - 1 - 'anna'.length - 1, inserted.caret - 1)).toBe('@anna');
      }
      expect(initials(text).length).toBeGreaterThan(0);
      expect(nameColour(text)).toMatch(/^hsl\(\d+ 55% \d+%\)$/);
    }
  });

  test('any query string gives a complete role', () => {
    const r = random(3);
    for (let i = 0; i < RUNS; i++) {
      const search = `?${r.text(12)}`;
      const role = readRole(search);
      if (role.kind === 'channel') expect(role.server && role.channel).toBeTruthy();
      if (role.kind === 'chat') expect(role.account).toBeTruthy();
    }
  });
});
