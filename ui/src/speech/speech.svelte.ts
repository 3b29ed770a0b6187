// Dictation's preferences and the speech worker that runs the model: download,
// warm-up, transcription requests and the idle shutdown. The settings dialog
// and the composer use it; the worker does the recognition.

import { followStorage } from '../shell/crossWindow';
import { PREF, readSpeechPrefs, writeSpeechPrefs, type SpeechModelKey } from '../shell/prefs';
import { modelHubPrefix, speechModel } from './models';

export const speechStore = $state(readSpeechPrefs());
export const speechDownloadStore = $state({
  downloading: false,
  loaded: 0,
  total: 0,
  error: '',
  bytes: null as number | null,
});

followStorage(PREF.speech, () => Object.assign(speechStore, readSpeechPrefs()));

const save = (): void => writeSpeechPrefs($state.snapshot(speechStore));

export const speechReady = (): boolean => speechStore.enabled && speechStore.downloaded === speechStore.model;

export const IDLE_SHUTDOWN_MS = 300_000;
export const STOPPED = 'Stopped';

/** The messages the worker sends back. */
export type WorkerReply =
  | { type: 'progress'; loaded: number; total: number }
  | { type: 'ready' }
  | { type: 'result'; id: number; text: string }
  | { type: 'error'; id?: number; message: string };

export interface SpeechWorker {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

let createWorker = (): SpeechWorker =>
  new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'quor-speech' }) as SpeechWorker;

/** Tests hand in a worker of their own. */
export function setSpeechWorkerFactory(factory: () => SpeechWorker): void {
  createWorker = factory;
}

interface Pending {
  resolve: (value: string) => void;
  reject: (error: Error) => void;
}

let worker: SpeechWorker | null = null;
let ready: Promise<void> | null = null;
let pendingPrepare: { resolve: () => void; reject: (error: Error) => void } | null = null;
const pendingTranscripts = new Map<number, Pending>();
let nextId = 1;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
let download: Promise<void> | null = null;

function failAll(error: Error): void {
  pendingPrepare?.reject(error);
  pendingPrepare = null;
  for (const pending of pendingTranscripts.values()) pending.reject(error);
  pendingTranscripts.clear();
}

function stopWorker(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
  worker?.terminate();
  worker = null;
  ready = null;
  failAll(new Error(STOPPED));
}

function spawn(): SpeechWorker {
  const w = createWorker();
  w.onmessage = ({ data }) => {
    if (w !== worker) return;
    if (data.type === 'progress') {
      speechDownloadStore.loaded = data.loaded;
      speechDownloadStore.total = data.total;
    } else if (data.type === 'ready') {
      pendingPrepare?.resolve();
      pendingPrepare = null;
    } else if (data.type === 'result') {
      pendingTranscripts.get(data.id)?.resolve(data.text);
      pendingTranscripts.delete(data.id);
    } else if (data.type === 'error') {
      const error = new Error(data.message);
      if (data.id === undefined) {
        pendingPrepare?.reject(error);
        pendingPrepare = null;
      } else {
        pendingTranscripts.get(data.id)?.reject(error);
        pendingTranscripts.delete(data.id);
      }
    }
  };
  w.onerror = (event) => {
    if (w !== worker) return;
    event.preventDefault?.();
    failAll(new Error(event.message || 'The speech worker stopped'));
    stopWorker();
  };
  return w;
}

function prepareWorker(allowDownload: boolean): Promise<void> {
  if (ready && !allowDownload) return ready;
  stopWorker();
  const w = (worker = spawn());
  const promise = new Promise<void>((resolve, reject) => {
    pendingPrepare = { resolve, reject };
  });
  ready = promise;
  promise.catch(() => {
    if (ready === promise) stopWorker();
  });
  w.postMessage({ type: 'prepare', repo: speechModel(speechStore.model).repo, download: allowDownload });
  return promise;
}

function restartIdleTimer(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = setTimeout(stopWorker, IDLE_SHUTDOWN_MS);
}

const loadCache = () => import('./modelCache');

export async function refreshModelBytes(): Promise<void> {
  try {
    speechDownloadStore.bytes = await (await loadCache()).modelCacheBytes();
  } catch {
    speechDownloadStore.bytes = null;
  }
}

async function runDownload(): Promise<void> {
  speechDownloadStore.downloading = true;
  speechDownloadStore.error = '';
  speechDownloadStore.loaded = 0;
  speechDownloadStore.total = 0;
  const target = speechStore.model;
  const previous = speechStore.downloaded;
  try {
    await prepareWorker(true);
    speechStore.downloaded = target;
    save();
    if (previous && previous !== target) {
      await (await loadCache()).forgetModelFiles(modelHubPrefix(speechModel(previous).repo));
    }
    stopWorker();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (message !== STOPPED) speechDownloadStore.error = message;
  } finally {
    speechDownloadStore.downloading = false;
    await refreshModelBytes();
  }
}

/** Single-flight: every call during a download answers the same promise. */
export function downloadModel(): Promise<void> {
  download ??= runDownload().finally(() => {
    download = null;
  });
  return download;
}

export async function cancelModelDownload(): Promise<void> {
  const running = download;
  if (!running) return;
  stopWorker();
  await running;
}

export function setSpeechEnabled(on: boolean): void {
  speechStore.enabled = on;
  save();
  if (on) {
    if (speechStore.downloaded !== speechStore.model) void downloadModel();
  } else {
    void cancelModelDownload();
    stopWorker();
  }
}

export function chooseSpeechModel(key: SpeechModelKey): void {
  if (key === speechStore.model) return;
  void cancelModelDownload();
  stopWorker();
  speechStore.model = key;
  save();
  if (speechStore.enabled && key !== speechStore.downloaded) {
    // Start after the cancelled download has settled, so the two never share the flight.
    void (download ?? Promise.resolve()).then(() => downloadModel());
  }
}

export async function removeSpeechModels(): Promise<void> {
  await cancelModelDownload();
  stopWorker();
  speechStore.enabled = false;
  speechStore.downloaded = null;
  save();
  speechDownloadStore.error = '';
  try {
    await (await loadCache()).clearModelCache();
  } catch (error) {
    speechDownloadStore.error = error instanceof Error ? error.message : String(error);
  }
  await refreshModelBytes();
}

export function warmSpeech(): void {
  if (!speechReady()) return;
  prepareWorker(false).catch(() => {});
  restartIdleTimer();
}

/** Transcribes 16 kHz mono samples; the buffer is handed over to the worker. */
export async function transcribe(samples: Float32Array): Promise<string> {
  if (!speechReady()) throw new Error('Speech to text is not set up');
  try {
    await prepareWorker(false);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (message !== STOPPED) {
      speechStore.downloaded = null;
      save();
      throw new Error(`The speech model could not be loaded — download it again in Settings. (${message})`);
    }
    throw error;
  }
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
  const id = nextId++;
  try {
    return await new Promise<string>((resolve, reject) => {
      pendingTranscripts.set(id, { resolve, reject });
      worker?.postMessage({ type: 'transcribe', id, audio: samples }, [samples.buffer]);
    });
  } finally {
    restartIdleTimer();
  }
}
