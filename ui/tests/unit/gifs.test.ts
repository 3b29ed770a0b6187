import { describe, expect, test } from 'vitest';
import { bytesToBase64, gifFailure, gifRequestUrl, gifResults } from '../../src/shell/gifs';

const rendition = (url: string, width: number, size?: number) => ({ url, width, ...(size === undefined ? {} : { size }) });

describe('GIF answers', () => {
  test('items become results: smallest GIF as thumbnail, largest as the GIF', () => {
    const body = {
      result: true,
      data: {
        data: [
          {
            id: 7,
            title: 'Cat',
            file: {
              hd: { gif: rendition('https://g/hd.gif', 480, 900), mp4: rendition('https://g/hd.mp4', 480, 50) },
              sm: { gif: rendition('https://g/sm.GIF?x=1', 120, 100), webp: rendition('https://g/sm.webp', 100) },
            },
          },
          { slug: 'only-video', files: { mp4: rendition('https://g/v.mp4', 100), webp: rendition('https://g/v.webp', 100) } },
          { slug: 'no-size', file: { gif: { url: 'https://g/n.gif', width: 10 } } },
          { id: 'huge', file: { gif: rendition('https://g/h.gif', 10, 12_582_913) } },
          { id: 'limit', file: { gif: { url: 'https://g/l.gif', filesize: 12_582_912 } } },
          { id: 'bare', url: 'https://g/bare.gif' },
          { id: 'relative', file: { gif: rendition('/g/rel.gif', 10) } },
        ],
      },
    };
    expect(gifResults(body)).toEqual([
      { id: '7', title: 'Cat', thumbnail: 'https://g/sm.GIF?x=1', url: 'https://g/hd.gif', bytes: 900 },
      { id: 'no-size', title: 'no-size', thumbnail: 'https://g/n.gif', url: 'https://g/n.gif', bytes: 0 },
      { id: 'limit', title: 'GIF', thumbnail: 'https://g/l.gif', url: 'https://g/l.gif', bytes: 12_582_912 },
      { id: 'bare', title: 'GIF', thumbnail: 'https://g/bare.gif', url: 'https://g/bare.gif', bytes: 0 },
    ]);
  });

  test('data may be the list itself', () => {
    expect(gifResults({ data: [{ id: 'a', file: { gif: rendition('https://g/a.gif', 1) } }] })).toHaveLength(1);
    expect(gifResults({ data: 'nonsense' })).toEqual([]);
    expect(gifResults(null)).toEqual([]);
  });

  test.each([
    [200, { result: true, data: [] }, null],
    [200, { result: false, message: 'bad query' }, 'bad query'],
    [200, { result: false }, 'KLIPY returned 200.'],
    [401, null, 'KLIPY rejected that API key. Check it in Settings.'],
    [403, { message: 'no' }, 'KLIPY rejected that API key. Check it in Settings.'],
    [429, null, 'KLIPY is rate limiting this key. A test key allows 100 searches an hour.'],
    [500, { message: 'down' }, 'down'],
    [502, null, 'KLIPY returned 502.'],
  ])('status %d with %j fails with %j', (status, body, text) => {
    expect(gifFailure(status, body)).toBe(text);
  });

  test('request addresses', () => {
    expect(gifRequestUrl('k/ey', '')).toBe('https://api.klipy.com/api/v1/k%2Fey/gifs/trending?per_page=24');
    expect(gifRequestUrl('key', 'cats & dogs')).toBe('https://api.klipy.com/api/v1/key/gifs/search?per_page=24&q=cats%20%26%20dogs');
  });

  test('base64 in pieces equals base64 in one go', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
