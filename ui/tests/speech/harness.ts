// The page's speech modules, unchanged, reachable from the speech tests.

import { clearModelCache, modelCache, modelCacheBytes } from '../../src/speech/modelCache';
import { modelHubPrefix } from '../../src/speech/models';
import { startDictation } from '../../src/speech/dictation';
import {
  cancelModelDownload,
  chooseSpeechModel,
  downloadModel,
  setSpeechEnabled,
  speechDownloadStore,
  speechStore,
} from '../../src/speech/speech.svelte';

async function cachedUrls(): Promise<string[]> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open('quor-speech', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const keys = await new Promise<IDBValidKey[]>((resolve, reject) => {
    const request = db.transaction('sizes', 'readonly').objectStore('sizes').getAllKeys();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  db.close();
  return keys.map(String);
}

Object.assign(window, {
  speech: {
    store: speechStore,
    download: speechDownloadStore,
    setSpeechEnabled,
    chooseSpeechModel,
    downloadModel,
    cancelModelDownload,
    startDictation,
    modelCache,
    modelCacheBytes,
    clearModelCache,
    cachedUrls,
    modelHubPrefix,
    snapshot: () => ({ ...speechStore, ...speechDownloadStore }),
  },
});
