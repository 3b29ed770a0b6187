import { describe, expect, test } from 'vitest';
import { initials, nameColour, whiteContrast } from '../../src/shell/names';

describe('initials', () => {
  test.each([
    ['', '?'],
    ['   ', '?'],
    ['anna', 'AN'],
    ['émile zola', 'ÉZ'],
    ['  mary   ann lee ', 'MA'],
    ['😀x', '😀X'],
    ['a', 'A'],
  ])('%j → %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

function rgbOf(colour: string): [number, number, number] {
  const [, h, l] = /^hsl\((\d+) 55% (\d+)%\)$/.exec(colour)!.map(Number);
  const s = 0.55;
  const light = l / 100;
  const a = s * Math.min(light, 1 - light);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

describe('nameColour', () => {
  test('hue comes from the name hash', () => {
    // "a" hashes to 97; "ab" to 97 * 31 + 98 = 3105, 3105 % 360 = 225.
    expect(nameColour('a')).toMatch(/^hsl\(97 55% \d+%\)$/);
    expect(nameColour('ab')).toMatch(/^hsl\(225 55% \d+%\)$/);
    expect(nameColour('')).toMatch(/^hsl\(0 55% \d+%\)$/);
    expect(nameColour('anna')).toBe(nameColour('anna'));
  });

  test('the hash wraps at 32 bits', () => {
    const long = 'x'.repeat(50);
    let hash = 0n;
    for (const ch of long) hash = (hash * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(nameColour(long)).toMatch(new RegExp(`^hsl\\(${hash % 360n} 55% \\d+%\\)$`));
  });

  test('lightness is the lightest that keeps white text readable', () => {
    for (const name of ['anna', 'bo', 'zz', 'émile', 'x'.repeat(9), 'yellowish', 'q', 'lime']) {
      const colour = nameColour(name);
      expect(whiteContrast(rgbOf(colour))).toBeGreaterThanOrEqual(4.5);
      const l = Number(/(\d+)%\)$/.exec(colour)![1]);
      if (l < 45) {
        const lighter = colour.replace(/\d+%\)$/, `${l + 1}%)`);
        expect(whiteContrast(rgbOf(lighter))).toBeLessThan(4.5);
      }
    }
  });
});
