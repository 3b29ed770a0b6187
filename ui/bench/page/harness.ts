// What the Chromium benchmark times: the announcer's synthesiser and the
// speech model cache, as the page builds them.

import { announcementSentence } from '../../src/sounds/announcer';
import { render, SYNTH_RATE } from '../../src/sounds/synth';
import { MAIN_VOICE } from '../../src/sounds/announcer';
import { clearModelCache, modelCache } from '../../src/speech/modelCache';

Object.assign(window, {
  bench: { announcementSentence, render, SYNTH_RATE, MAIN_VOICE, modelCache, clearModelCache },
});
