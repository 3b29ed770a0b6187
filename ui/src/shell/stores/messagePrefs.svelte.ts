// The two switches of how messages are drawn, each kept in local storage and
// followed when another window changes it: animated emoji and embeds that
// load by themselves.

import { followStorage } from '../crossWindow';
import { PREF, readAnimatedEmoji, readEmbedAutoload, writeAnimatedEmoji, writeEmbedAutoload } from '../prefs';

export const animatedEmojiStore = $state({ animated: readAnimatedEmoji() });
export const embedAutoloadStore = $state({ autoload: readEmbedAutoload() });

export function setAnimatedEmoji(on: boolean): void {
  animatedEmojiStore.animated = on;
  writeAnimatedEmoji(on);
}

export function setEmbedAutoload(on: boolean): void {
  embedAutoloadStore.autoload = on;
  writeEmbedAutoload(on);
}

followStorage(PREF.animatedEmoji, () => (animatedEmojiStore.animated = readAnimatedEmoji()));
followStorage(PREF.embedAutoload, () => (embedAutoloadStore.autoload = readEmbedAutoload()));
