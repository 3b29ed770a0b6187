// Hands encoded chunks to the native side one at a time, in order. When the
// native side falls behind, a send fails or a chunk is too large to arrive,
// deltas are dropped until a key chunk, since a delta after a gap cannot be
// decoded anyway.

import { MAX_CHUNK_BYTES, MAX_WAITING_CHUNKS } from './plan';

export interface EncodedChunk {
  data: Uint8Array;
  key: boolean;
}

export class ChunkSender {
  private readonly queue: EncodedChunk[] = [];
  private inFlight = false;
  private dropping = false;
  private broken = false;

  constructor(
    private readonly send: (chunk: EncodedChunk) => Promise<unknown>,
    private readonly askKeyFrame: () => void,
    private readonly limit = MAX_WAITING_CHUNKS,
  ) {}

  /** Chunks waiting or in flight. */
  get pending(): number {
    return this.queue.length + (this.inFlight ? 1 : 0);
  }

  push(chunk: EncodedChunk): void {
    if (this.pending >= this.limit || chunk.data.length > MAX_CHUNK_BYTES) {
      this.dropping = true;
      this.askKeyFrame();
      return;
    }
    if (this.dropping && !chunk.key) {
      this.askKeyFrame();
      return;
    }
    this.dropping = false;
    this.queue.push(chunk);
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.inFlight) return;
    this.inFlight = true;
    try {
      for (let chunk = this.queue.shift(); chunk; chunk = this.queue.shift()) {
        if (this.broken && !chunk.key) continue;
        try {
          await this.send(chunk);
          if (chunk.key) this.broken = false;
        } catch {
          this.broken = true;
          this.dropping = true;
        }
      }
    } finally {
      this.inFlight = false;
    }
  }
}

/** Whether sequence `a` comes after `b`, counting in 32 bits that wrap. */
export function sequenceNewer(a: number, b: number): boolean {
  return ((a - b) | 0) > 0;
}
