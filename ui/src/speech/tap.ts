// The microphone tap: Web Audio hands the page raw samples in chunks through a
// small audio worklet, and finished speech is resampled to the model's 16 kHz.

import { SAMPLE_RATE } from './transcript';

export interface MicrophoneTap {
  rate: number;
  stop(): Promise<void>;
  cancel(): void;
}

// The worklet collects 4096 samples before posting; a message from the page
// flushes what it has. It always keeps running so the graph keeps pulling.
const TAP_PROCESSOR = `
class QuorTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(4096);
    this.filled = 0;
    this.port.onmessage = () => this.flush();
  }
  flush() {
    if (this.filled > 0) this.port.postMessage(this.buffer.slice(0, this.filled));
    this.filled = 0;
  }
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel) {
      if (this.filled + channel.length > this.buffer.length) this.flush();
      this.buffer.set(channel, this.filled);
      this.filled += channel.length;
    }
    return true;
  }
}
registerProcessor('quor-tap', QuorTap);
`;

export const FLUSH_WAIT_MS = 60;

export async function openMicrophoneTap(onChunk: (samples: Float32Array) => void): Promise<MicrophoneTap> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  });
  const context = new AudioContext();
  let node: AudioWorkletNode;
  const source = context.createMediaStreamSource(stream);
  const url = URL.createObjectURL(new Blob([TAP_PROCESSOR], { type: 'text/javascript' }));
  try {
    await context.audioWorklet.addModule(url);
    node = new AudioWorkletNode(context, 'quor-tap');
  } catch (error) {
    stream.getTracks().forEach((track) => track.stop());
    void context.close();
    throw error;
  } finally {
    URL.revokeObjectURL(url);
  }
  const silent = context.createGain();
  silent.gain.value = 0;
  source.connect(node).connect(silent).connect(context.destination);
  let active = true;
  node.port.onmessage = ({ data }) => {
    if (active) onChunk(data as Float32Array);
  };
  const close = () => {
    if (!active) return;
    active = false;
    stream.getTracks().forEach((track) => track.stop());
    source.disconnect();
    node.disconnect();
    void context.close();
  };
  return {
    rate: context.sampleRate,
    async stop() {
      node.port.postMessage('flush');
      await new Promise((resolve) => setTimeout(resolve, FLUSH_WAIT_MS));
      close();
    },
    cancel: close,
  };
}

export async function resampleTo16k(samples: Float32Array, rate: number): Promise<Float32Array> {
  if (samples.length === 0) return new Float32Array(0);
  if (rate === SAMPLE_RATE) return samples.slice();
  const length = Math.ceil((samples.length * SAMPLE_RATE) / rate);
  const offline = new OfflineAudioContext(1, length, SAMPLE_RATE);
  const buffer = offline.createBuffer(1, samples.length, rate);
  buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, 0);
  const source = offline.createBufferSource();
  source.buffer = buffer;
  source.connect(offline.destination);
  source.start();
  return (await offline.startRendering()).getChannelData(0);
}
