// The speech worker: loads an English Whisper model on the WebAssembly
// runtime (files from the IndexedDB model cache, or downloaded into it once)
// and transcribes 16 kHz audio for the page, one request at a time.

import { env, pipeline } from '@huggingface/transformers';
import runtimeLoaderUrl from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.mjs?url';
import runtimeWasmUrl from 'onnxruntime-web/ort-wasm-simd-threaded.asyncify.wasm?url';
import { modelCache } from './modelCache';
import { HUB_BASE } from './models';
import { CHUNK_SECONDS, cleanTranscript, needsChunks, STRIDE_SECONDS } from './transcript';

type Transcriber = (
  audio: Float32Array,
  options?: Record<string, unknown>,
) => Promise<{ text: string } | { text: string }[]>;

interface ProgressReport {
  status?: string;
  file?: string;
  name?: string;
  loaded?: number;
  total?: number;
}

const NOT_DOWNLOADED = 'The speech model is not downloaded on this device';
const PROGRESS_GAP_MS = 100;

// The runtime comes with the page: its two files are our own assets, copied
// into the model cache on the first download so dictation works offline.
const runtimeUrls = {
  mjs: new URL(runtimeLoaderUrl, self.location.href).href,
  wasm: new URL(runtimeWasmUrl, self.location.href).href,
};
const networkFetch = self.fetch.bind(self);
const refuseNetwork = (): Promise<Response> => Promise.reject(new Error(NOT_DOWNLOADED));

env.allowLocalModels = false;
env.useBrowserCache = false;
env.useCustomCache = true;
env.customCache = modelCache;
env.useWasmCache = true;
env.remoteHost = HUB_BASE;
if (env.backends.onnx.wasm) env.backends.onnx.wasm.wasmPaths = { ...runtimeUrls };

// Progress per file, summed for the page; reports closer than 100 ms are
// dropped unless a file just completed.
const files = new Map<string, { loaded: number; total: number }>();
let lastReport = 0;

function progress(file: string, loaded: number, total: number): void {
  files.set(file, { loaded, total });
  const now = performance.now();
  if (now - lastReport < PROGRESS_GAP_MS && loaded < total) return;
  lastReport = now;
  let sumLoaded = 0;
  let sumTotal = 0;
  for (const f of files.values()) {
    sumLoaded += f.loaded;
    sumTotal += f.total;
  }
  self.postMessage({ type: 'progress', loaded: sumLoaded, total: sumTotal });
}

async function downloadRuntime(): Promise<void> {
  for (const url of [runtimeUrls.wasm, runtimeUrls.mjs]) {
    if (!url || url.startsWith('blob:') || (await modelCache.match(url))) continue;
    const response = await networkFetch(url);
    if (!response.ok || !response.body) throw new Error(`Could not download the speech runtime (${response.status})`);
    const length = Number(response.headers.get('content-length')) || 0;
    const reader = response.body.getReader();
    const pieces: Uint8Array[] = [];
    let read = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      read += value.length;
      progress(url, read, Math.max(length, read));
    }
    const type = response.headers.get('content-type') || 'application/octet-stream';
    await modelCache.put(url, new Response(new Blob(pieces as BlobPart[], { type }), { headers: { 'content-type': type } }));
  }
}

let loading: { repo: string; transcriber: Promise<Transcriber> } | null = null;

function loadModel(repo: string, download: boolean): Promise<Transcriber> {
  if (loading?.repo === repo) return loading.transcriber;
  env.fetch = download ? networkFetch : refuseNetwork;
  const transcriber = (async () => {
    if (download) await downloadRuntime();
    return (await pipeline('automatic-speech-recognition', repo, {
      dtype: 'q8',
      device: 'wasm',
      session_options: { graphOptimizationLevel: 'basic' },
      progress_callback: download
        ? (report: ProgressReport) => {
            const file = report.file ?? report.name;
            if (report.status === 'progress' && file) progress(file, report.loaded ?? 0, report.total ?? 0);
          }
        : undefined,
    })) as unknown as Transcriber;
  })();
  loading = { repo, transcriber };
  transcriber.catch(() => {
    if (loading?.transcriber === transcriber) loading = null;
  });
  return transcriber;
}

async function transcribe(audio: Float32Array): Promise<string> {
  if (!loading) throw new Error('The speech model is not loaded');
  const transcriber = await loading.transcriber;
  const options = needsChunks(audio.length) ? { chunk_length_s: CHUNK_SECONDS, stride_length_s: STRIDE_SECONDS } : {};
  const output = await transcriber(audio, options);
  const text = Array.isArray(output) ? output.map((o) => o.text).join(' ') : output.text;
  return cleanTranscript(text);
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Requests run one at a time, in the order they came.
let queue: Promise<void> = Promise.resolve();

self.onmessage = ({ data }: MessageEvent) => {
  if (data?.type === 'prepare') {
    queue = queue.then(() =>
      loadModel(String(data.repo), data.download === true).then(
        () => self.postMessage({ type: 'ready' }),
        (error) => self.postMessage({ type: 'error', message: message(error) }),
      ),
    );
  } else if (data?.type === 'transcribe') {
    const id = data.id as number;
    queue = queue.then(() =>
      transcribe(data.audio as Float32Array).then(
        (text) => self.postMessage({ type: 'result', id, text }),
        (error) => self.postMessage({ type: 'error', id, message: message(error) }),
      ),
    );
  }
};
