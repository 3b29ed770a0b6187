// The animated-emoji switch of this window, kept in local storage and
// followed when another window changes it.

import { followStorage } from '../crossWindow';
import { PREF, readAnimatedEmoji, writeAnimatedEmoji } from '../prefs';

export const animatedEmojiStore = $state({ animated: readAnimatedEmoji() });

export function setAnimatedEmoji(on: boolean): void {
  animatedEmojiStore.animated = on;
  writeAnimatedEmoji(on);
}

followStorage(PREF.animatedEmoji, () => {
  animatedEmojiStore.animated = readAnimatedEmoji();
});
