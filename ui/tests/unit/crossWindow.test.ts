import { describe, expect, test, vi } from 'vitest';
import { followStorage } from '../../src/shell/crossWindow';

const storageEvent = (key: string | null) => window.dispatchEvent(new StorageEvent('storage', { key }));

describe('followStorage', () => {
  test('runs the key’s followers; a cleared storage runs them all; a failing one is logged', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    const stopA = followStorage('quor.a', () => seen.push('a'));
    followStorage('quor.a', () => {
      throw new Error('boom');
    });
    followStorage('quor.b', () => seen.push('b'));
    storageEvent('quor.a');
    expect(seen).toEqual(['a']);
    expect(log).toHaveBeenCalledWith('crossWindow follower failed', expect.any(Error));
    storageEvent('quor.other');
    storageEvent(null);
    expect(seen).toEqual(['a', 'a', 'b']);
    stopA();
    storageEvent('quor.a');
    expect(seen).toEqual(['a', 'a', 'b']);
  });
});
