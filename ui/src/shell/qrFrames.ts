// What the QR scanner sends of each camera frame: alternately a centre crop
// at its own resolution and the whole frame scaled down, as grey bytes.

export const CROP_WIDTH = 0.6;
export const CROP_HEIGHT = 0.8;
export const LONGEST_SIDE = 1280;

export interface FrameRegion {
  /** Source rectangle in the video frame. */
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  /** Size sent. */
  width: number;
  height: number;
}

/** Attempt 0, 2, 4… take the centre crop; 1, 3, 5… the whole frame. */
export function scanRegion(attempt: number, videoWidth: number, videoHeight: number): FrameRegion {
  if (attempt % 2 === 0) {
    const sw = Math.round(videoWidth * CROP_WIDTH);
    const sh = Math.round(videoHeight * CROP_HEIGHT);
    const sx = Math.round((videoWidth - sw) / 2);
    const sy = Math.round((videoHeight - sh) / 2);
    return { sx, sy, sw, sh, width: sw, height: sh };
  }
  const scale = Math.min(1, LONGEST_SIDE / Math.max(videoWidth, videoHeight));
  return {
    sx: 0,
    sy: 0,
    sw: videoWidth,
    sh: videoHeight,
    width: Math.round(videoWidth * scale),
    height: Math.round(videoHeight * scale),
  };
}

/** One byte per pixel: the whole part of (77·R + 150·G + 29·B) / 256. */
export function greyBytes(rgba: Uint8ClampedArray | Uint8Array): Uint8Array {
  const grey = new Uint8Array(rgba.length / 4);
  for (let i = 0, p = 0; p < grey.length; i += 4, p++) grey[p] = (77 * rgba[i] + 150 * rgba[i + 1] + 29 * rgba[i + 2]) >> 8;
  return grey;
}
