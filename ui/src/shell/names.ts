// What is drawn for a name without a picture: a colour and initials.

function hslToRgb(hue: number, saturation: number, lightness: number): [number, number, number] {
  const a = saturation * Math.min(lightness, 1 - lightness);
  const f = (n: number) => {
    const k = (n + hue / 30) % 12;
    return lightness - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

function relativeLuminance([r, g, b]: [number, number, number]): number {
  const channel = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** Contrast of white text on the colour. */
export function whiteContrast(rgb: [number, number, number]): number {
  return 1.05 / (relativeLuminance(rgb) + 0.05);
}

/** The hue of a name's colour: stable, from a hash of the name. */
export function nameHue(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
  return hash % 360;
}

/** The colour of a hue (0 to 359) for names: dark enough for white text (contrast 4.5). */
export function hueColour(hue: number): string {
  return `hsl(${hue} 55% ${(lightnessByHue[hue] ??= lightnessFor(hue))}%)`;
}

/** A stable colour for a name, dark enough for white text (contrast 4.5). */
export function nameColour(text: string): string {
  return hueColour(nameHue(text));
}

/** The lightness of each hue's colour, found once: lists colour a face per row. */
const lightnessByHue: number[] = [];

function lightnessFor(hue: number): number {
  for (let l = 45; l >= 21; l--) if (whiteContrast(hslToRgb(hue, 0.55, l / 100)) >= 4.5) return l;
  return 20;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  // The first characters by code point, reading no further than needed: lists draw initials per row.
  const first = (word: string, count: number) => {
    let taken = '';
    for (const character of word) {
      taken += character;
      if (--count === 0) break;
    }
    return taken.toUpperCase();
  };
  if (words.length === 1) return first(words[0], 2);
  return first(words[0], 1) + first(words[1], 1);
}
