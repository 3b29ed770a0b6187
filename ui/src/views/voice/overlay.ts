// Which names the overlay shows and for how long: speakers stay listed a
// moment after they stop, so a pause between words does not flicker.

export const OVERLAY_HOLD_MS = 1500;

export interface OverlayPerson {
  nodeId: string;
  speaking: boolean;
  muted?: boolean;
}

/** A username that is only the start of one of its own ids tells nobody anything. */
export function trustedName(username: string | null | undefined, ids: readonly string[]): string | null {
  const name = username?.trim() ?? '';
  if (!name) return null;
  const lower = name.toLowerCase();
  if (/^[0-9a-f]{6,}$/.test(lower) && ids.some((id) => id.toLowerCase().startsWith(lower))) return null;
  return name;
}

export function overlayRows(
  mode: 'speaking' | 'always',
  people: readonly OverlayPerson[],
  lastSpoke: ReadonlyMap<string, number>,
  now: number,
): OverlayPerson[] {
  const shown =
    mode === 'always'
      ? [...people]
      : people.filter((p) => p.speaking || now - (lastSpoke.get(p.nodeId) ?? -Infinity) < OVERLAY_HOLD_MS);
  return shown.sort((a, b) => (a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : 0));
}
