// The embed-autoload switch of this window, kept in local storage and
// followed when another window changes it.

import { followStorage } from '../crossWindow';
import { PREF, readEmbedAutoload, writeEmbedAutoload } from '../prefs';

export const embedAutoloadStore = $state({ autoload: readEmbedAutoload() });

export function setEmbedAutoload(on: boolean): void {
  embedAutoloadStore.autoload = on;
  writeEmbedAutoload(on);
}

followStorage(PREF.embedAutoload, () => {
  embedAutoloadStore.autoload = readEmbedAutoload();
});
