// AV1 from an encoder independent of the browsers: aomenc (aom-tools) run on
// frames made here, read back as the chunks of its IVF file.

import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const AOMENC = '/usr/bin/aomenc';
export const hasAomenc = () => existsSync(AOMENC);

/**
 * Encodes `count` frames of `width`×`height` at 30 fps; `frame(i)` answers
 * frame i in I420 (Y, then U and V at half size). `options` are aomenc's
 * rate and key-frame switches. The chunks: {key, timestamp in µs, data in base64}.
 */
export function aomChunks({ width, height, count, frame, options }) {
  const work = mkdtempSync(join(tmpdir(), 'quor-aom-'));
  try {
    const source = join(work, 'frames.y4m');
    const encoded = join(work, 'frames.ivf');
    // Written frame by frame: a few hundred 720p frames are too large to hold at once.
    const out = openSync(source, 'w');
    writeSync(out, `YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`);
    for (let i = 0; i < count; i++) {
      writeSync(out, 'FRAME\n');
      writeSync(out, frame(i));
    }
    closeSync(out);
    execFileSync(AOMENC, ['--ivf', '--rt', '--cpu-used=8', ...options, `--limit=${count}`, '-q', '-o', encoded, source], { stdio: 'ignore' });
    const ivf = readFileSync(encoded);
    const chunks = [];
    for (let at = ivf.readUInt16LE(6); at + 12 <= ivf.length; ) {
      const size = ivf.readUInt32LE(at);
      const data = ivf.subarray(at + 12, at + 12 + size);
      // A temporal unit that repeats the sequence header (OBU type 1) after its
      // delimiter starts with a key frame.
      chunks.push({ key: data[2] >> 3 === 1, timestamp: Number(ivf.readBigUInt64LE(at + 4)) * 33_333, data: data.toString('base64') });
      at += 12 + size;
    }
    return chunks;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** 20 frames of 320×180 (or the size given), a bright left half and a dark right half, a key every 10. */
export function halvesChunks(width = 320, height = 180) {
  const y = Buffer.alloc(width * height);
  for (let row = 0; row < height; row++) y.fill(200, row * width, row * width + width / 2).fill(40, row * width + width / 2, (row + 1) * width);
  const frame = Buffer.concat([y, Buffer.alloc((width / 2) * (height / 2) * 2, 128)]);
  return aomChunks({ width, height, count: 20, frame: () => frame, options: ['--kf-max-dist=10', '--target-bitrate=300'] });
}
