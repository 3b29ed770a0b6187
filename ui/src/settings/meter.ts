// The microphone meter's scale: decibels from -60 to 0 laid out evenly, so
// quiet voices are visible and the threshold slider reads on the same scale.

export function meterPosition(level: number): number {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(level);
  return Math.min(100, Math.max(0, ((db + 60) / 60) * 100));
}

export function levelAtPosition(position: number): number {
  if (!(position > 0)) return 0;
  return 10 ** ((position / 100 - 1) * 3);
}
