import { describe, expect, test } from 'vitest';
import { cutBody } from '../../src/shell/notify';

describe('notification bodies', () => {
  test.each([
    ['short', 'x'.repeat(140), 'x'.repeat(140)],
    ['200 characters', 'x'.repeat(200), `${'x'.repeat(139)}…`],
    ['a pair across the cut', `${'x'.repeat(138)}😀${'y'.repeat(10)}`, `${'x'.repeat(138)}…`],
    ['a pair just before the cut', `${'x'.repeat(137)}😀${'y'.repeat(10)}`, `${'x'.repeat(137)}😀…`],
  ])('%s', (_, text, expected) => {
    expect(cutBody(text)).toBe(expected);
  });
});
