// Stands in for the speech-recognition library in the speech tests: the same
// `env` and `pipeline()` the worker uses. It fetches a made-up model's files
// the way the library does (through `env.fetch`, into `env.customCache`, with
// progress reports) from the hub double, and its transcriber describes the
// audio it was given instead of recognising words.

interface Cache {
  match(request: string): Promise<Response | undefined>;
  put(request: string, response: Response): Promise<void>;
}

export const env = {
  allowLocalModels: true,
  useBrowserCache: true,
  useCustomCache: false,
  customCache: null as Cache | null,
  useWasmCache: true,
  remoteHost: 'https://huggingface.co/',
  fetch: (input: string | URL, init?: RequestInit) => fetch(input, init),
  backends: { onnx: { wasm: {} as Record<string, unknown> } },
};

export const MODEL_FILES = ['config.json', 'onnx/encoder_model_quantized.onnx', 'onnx/decoder_model_merged_quantized.onnx'];

interface Options {
  dtype?: string;
  device?: string;
  progress_callback?: (report: Record<string, unknown>) => void;
}

async function loadFile(repo: string, file: string, options: Options): Promise<void> {
  const url = `${env.remoteHost}${repo}/resolve/main/${file}`;
  if (await env.customCache?.match(url)) return;
  const response = await env.fetch(url);
  if (!response.ok) throw new Error(`Could not locate file: "${url}".`);
  const total = Number(response.headers.get('content-length')) || 0;
  const reader = (response.body as ReadableStream<Uint8Array>).getReader();
  const pieces: Uint8Array[] = [];
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    loaded += value.length;
    options.progress_callback?.({ status: 'progress', file: url, loaded, total });
  }
  await env.customCache?.put(url, new Response(new Blob(pieces as BlobPart[])));
}

export async function pipeline(task: string, repo: string, options: Options = {}) {
  if (task !== 'automatic-speech-recognition' || options.dtype !== 'q8' || options.device !== 'wasm') {
    throw new Error(`unexpected pipeline ${task} ${options.dtype} ${options.device}`);
  }
  for (const file of MODEL_FILES) await loadFile(repo, file, options);
  // Says how much audio it got, and whether it was asked to chunk it.
  return async (audio: Float32Array, call: { chunk_length_s?: number } = {}) => ({
    text: `heard ${(audio.length / 16000).toFixed(1)} seconds${call.chunk_length_s ? ' in chunks' : ''}`,
  });
}
