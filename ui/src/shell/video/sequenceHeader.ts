// Finds the AV1 sequence header in an encoded chunk. It carries the stream's
// size, and WebKitGTK's decoder keeps its first size through a new one
// (frames come out scaled to the old size), so a receiver that sees it change
// starts a new decoder.

const OBU_SEQUENCE_HEADER = 1;

/** The sequence header's bytes as text, or null where the chunk has none or is malformed. */
export function sequenceHeader(bytes: Uint8Array): string | null {
  let at = 0;
  while (at < bytes.length) {
    const header = bytes[at];
    const type = (header >> 3) & 0x0f;
    const extended = (header >> 2) & 1;
    const sized = (header >> 1) & 1;
    at += 1 + extended;
    let size = bytes.length - at;
    if (sized) {
      size = 0;
      for (let shift = 0; ; shift += 7) {
        if (at >= bytes.length || shift > 28) return null;
        const byte = bytes[at++];
        size += (byte & 0x7f) * 2 ** shift;
        if (!(byte & 0x80)) break;
      }
    }
    if (at + size > bytes.length) return null;
    if (type === OBU_SEQUENCE_HEADER) return Array.from(bytes.subarray(at, at + size), (b) => b.toString(16).padStart(2, '0')).join('');
    at += size;
  }
  return null;
}
