import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { LayerDecoders } from '../../src/shell/video/layerDecoders';
import { sequenceHeader } from '../../src/shell/video/sequenceHeader';

// OBUs as an AV1 encoder writes them: a header byte (type << 3, size flag),
// then a one-byte size here.
const obu = (type: number, payload: number[]) => [(type << 3) | 0b10, payload.length, ...payload];
const TEMPORAL_DELIMITER = obu(2, []);
const header720 = obu(1, [0x00, 0x00, 0x00, 0x13, 0xff]);
const header360 = obu(1, [0x00, 0x00, 0x00, 0x09, 0x7f]);
const frameObu = obu(6, [0xaa, 0xbb]);
const base64 = (bytes: number[]) => Buffer.from(bytes).toString('base64');
const keyWith = (header: number[]) => base64([...TEMPORAL_DELIMITER, ...header, ...frameObu]);
const delta = base64([...TEMPORAL_DELIMITER, ...frameObu]);

describe('sequence headers in a chunk', () => {
  test.each([
    ['after a temporal delimiter', [...TEMPORAL_DELIMITER, ...header720, ...frameObu], '00000013ff'],
    ['with an extension byte', [(1 << 3) | 0b110, 0x08, 2, 0x01, 0x02], '0102'],
    ['with a two-byte size', [0x0a, 0x82, 0x00, 0x01, 0x02], '0102'],
    ['after a frame OBU with a two-byte size', [0x32, 0x80, 0x00, ...header360], '000000097f'],
    ['as the last OBU, without a size', [...TEMPORAL_DELIMITER, 1 << 3, 0x05, 0x06], '0506'],
    ['in a delta, none', [...TEMPORAL_DELIMITER, ...frameObu], null],
    ['past the end, none', [0x0a, 0x09, 0x00], null],
    ['a size that never ends, none', [0x0a, 0x80, 0x80], null],
    ['empty, none', [], null],
  ])('%s', (_, bytes, expected) => {
    expect(sequenceHeader(new Uint8Array(bytes))).toBe(expected);
  });
});

// Decoders that keep their chunks' frames until the test lets them out.
class HeldDecoder {
  static all: HeldDecoder[] = [];
  state = 'unconfigured';
  decoded: { type: string; timestamp: number }[] = [];
  constructor(private readonly init: { output: (frame: unknown) => void }) {
    HeldDecoder.all.push(this);
  }
  configure() {
    this.state = 'configured';
  }
  decode(chunk: { type: string; timestamp: number }) {
    this.decoded.push({ type: chunk.type, timestamp: chunk.timestamp });
  }
  /** Lets the oldest held chunk out as a frame; the frame says whether it was closed. */
  emit(): { timestamp: number; closed: boolean } {
    const frame = { timestamp: this.decoded[0].timestamp, closed: false, close() { this.closed = true; } };
    this.init.output(frame);
    return frame;
  }
  close() {
    this.state = 'closed';
  }
}

describe('a key with a new sequence header', () => {
  beforeEach(() => {
    HeldDecoder.all = [];
    vi.stubGlobal('VideoDecoder', HeldDecoder);
    vi.stubGlobal('EncodedVideoChunk', class { constructor(init: object) { Object.assign(this, init); } });
  });
  afterEach(() => vi.unstubAllGlobals());

  test('gets a new decoder; the same header again and deltas keep it, and the old one is heard no more', () => {
    const drawn: number[] = [];
    const layers = new LayerDecoders((_, state) => drawn.push(state.current!.timestamp));
    const send = (keyframe: boolean, timestamp: number, data: string, sequence: number) =>
      layers.chunk('node-ann/0', keyframe, timestamp, data, sequence);
    send(true, 0, keyWith(header720), 1);
    send(false, 33, delta, 2);
    send(true, 66, keyWith(header720), 3);
    expect(HeldDecoder.all).toHaveLength(1);
    const first = HeldDecoder.all[0];
    first.emit();
    expect(layers.behind('node-ann/0')).toBe(2);

    // A new size: the old decoder is closed with frames still inside it.
    send(true, 99, keyWith(header360), 4);
    send(false, 132, delta, 5);
    expect(HeldDecoder.all).toHaveLength(2);
    const second = HeldDecoder.all[1];
    expect(first.state).toBe('closed');
    expect(second.state).toBe('configured');
    expect(second.decoded).toEqual([{ type: 'key', timestamp: 99 }, { type: 'delta', timestamp: 132 }]);
    expect(layers.behind('node-ann/0')).toBe(2);
    // The frame from before stays shown until the new decoder's first one.
    expect(layers.get('node-ann/0')!.current!.timestamp).toBe(0);

    const late = first.emit();
    expect(late.closed).toBe(true);
    expect(layers.get('node-ann/0')!.current!.timestamp).toBe(0);
    second.emit();
    expect(drawn).toEqual([0, 99]);
    expect(layers.behind('node-ann/0')).toBe(1);

    send(true, 165, keyWith(header360), 6);
    expect(HeldDecoder.all).toHaveLength(2);
  });
});
