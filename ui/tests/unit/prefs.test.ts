import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  defaultSoundSettings,
  readAccent,
  readAnimatedEmoji,
  readEmbedAutoload,
  readFriendsCorner,
  readFriendsFolded,
  readFriendsOpenServer,
  readFriendsOrder,
  readPairingMinutes,
  readPanelWidth,
  readPlace,
  readSize,
  readSoundSettings,
  readSpeechPrefs,
  readThemeChoice,
  writeFriendsCorner,
  writePanelWidth,
  writePlace,
  writeSize,
  writeThemeChoice,
} from '../../src/shell/prefs';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('reading falls back to defaults', () => {
  test('broken sound settings give the defaults', () => {
    localStorage.setItem('quor.sound-settings', '{');
    expect(readSoundSettings()).toEqual(defaultSoundSettings());
    expect(defaultSoundSettings().events).toEqual({
      message: true, reply: true, sent: false, voiceJoin: true, voiceLeave: true, ringing: true, joinRequest: true,
    });
  });

  test('sound settings are read field by field', () => {
    localStorage.setItem('quor.sound-settings', JSON.stringify({ enabled: false, volume: 'loud', events: { sent: true, reply: 'x' }, arrivals: 'robot' }));
    const settings = readSoundSettings();
    expect(settings.enabled).toBe(false);
    expect(settings.volume).toBe(0.6);
    expect(settings.events.sent).toBe(true);
    expect(settings.events.reply).toBe(true);
    expect(settings.arrivals).toBe('chime');
  });

  test('speech preferences', () => {
    localStorage.setItem('quor.speech', JSON.stringify({ enabled: 'yes', model: 'large' }));
    expect(readSpeechPrefs()).toEqual({ enabled: false, model: 'base', downloaded: null });
    localStorage.setItem('quor.speech', JSON.stringify({ enabled: true, model: 'tiny', downloaded: 'tiny' }));
    expect(readSpeechPrefs()).toEqual({ enabled: true, model: 'tiny', downloaded: 'tiny' });
  });

  test.each([
    ['quor.theme', 'purple', readThemeChoice, 'system'],
    ['quor.theme', 'dark', readThemeChoice, 'dark'],
    ['quor.accent', 'neon', readAccent, 'default'],
    ['quor.accent', 'teal', readAccent, 'teal'],
    ['quor.animated-emoji', 'maybe', readAnimatedEmoji, true],
    ['quor.animated-emoji', 'off', readAnimatedEmoji, false],
    ['quor.embed-autoload', 'off', readEmbedAutoload, false],
    ['quor.friends.order', 'servers-first', readFriendsOrder, 'servers-first'],
    ['quor.friends.order', 'sideways', readFriendsOrder, 'friends-first'],
    ['quor.friends-corner', 'middle', readFriendsCorner, 'none'],
    ['quor.friends-corner', 'top-right', readFriendsCorner, 'top-right'],
    ['quor.pairing.minutes', '60', readPairingMinutes, 60],
    ['quor.pairing.minutes', '45', readPairingMinutes, 30],
    ['quor.friends.open-servers', '["ns1","ns2"]', readFriendsOpenServer, 'ns1'],
    ['quor.friends.open-servers', '[5]', readFriendsOpenServer, null],
  ])('%s = %j', (key, stored, read, expected) => {
    localStorage.setItem(key, stored);
    expect((read as () => unknown)()).toEqual(expected);
  });

  test('folded sections keep the good field of a bad object', () => {
    localStorage.setItem('quor.friends.folded', JSON.stringify({ friends: true, servers: 'yes' }));
    expect(readFriendsFolded()).toEqual({ friends: true, servers: false });
  });

  test('panel widths are clamped to their bounds', () => {
    expect(readPanelWidth('channels')).toBe(276);
    writePanelWidth('channels', 1000);
    expect(readPanelWidth('channels')).toBe(420);
    localStorage.setItem('quor.panels', JSON.stringify({ channels: 100, other: 5 }));
    expect(readPanelWidth('channels')).toBe(240);
    writePanelWidth('channels', 300.4);
    expect(JSON.parse(localStorage.getItem('quor.panels')!)).toEqual({ channels: 300, other: 5 });
  });
});

describe('window places and sizes', () => {
  test.each([
    ['{"x":10.6,"y":-20}', { x: 11, y: -20 }],
    ['{"x":10}', null],
    ['{"x":"10","y":5}', null],
    ['[1,2]', null],
    ['not json', null],
    ['{"x":-30001,"y":5}', null],
    ['{"x":1e999,"y":5}', null],
  ])('place %s', (stored, expected) => {
    localStorage.setItem('quor.main-place', stored);
    expect(readPlace('main')).toEqual(expected);
  });

  test('unusable places and sizes are not saved', () => {
    writePlace('main', -32000, -32000);
    writeSize('main', 99, 500);
    expect([localStorage.getItem('quor.main-place'), localStorage.getItem('quor.main-size')]).toEqual([null, null]);
    writeSize('friends', 360.4, 700.6);
    expect(readSize('friends')).toEqual({ width: 360, height: 701 });
  });

  test('choosing no corner removes the key', () => {
    writeFriendsCorner('bottom-left');
    expect(readFriendsCorner()).toBe('bottom-left');
    writeFriendsCorner('none');
    expect(localStorage.getItem('quor.friends-corner')).toBeNull();
  });
});

describe('storage that fails', () => {
  test('reads give defaults and writes are ignored', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(readThemeChoice()).toBe('system');
    expect(readSoundSettings()).toEqual(defaultSoundSettings());
    expect(readPlace('main')).toBeNull();
    expect(() => writeThemeChoice('dark')).not.toThrow();
  });
});
