import { describe, expect, test } from 'vitest';
import { embedFrameSrc, isPrivateHost, postHeight, recognizeEmbed, startSeconds } from '../../src/shell/embeds';

describe('recognizeEmbed', () => {
  const cases: [string, Record<string, unknown> | null][] = [
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1h2m3s', { kind: 'youtube', detail: 'Video · dQw4w9WgXcQ', embedUrl: 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&start=3723', aspect: 16 / 9 }],
    ['https://youtube.com/watch?v=dQw4w9WgXcQ&t=abc', { kind: 'youtube', embedUrl: 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0' }],
    ['https://youtu.be/dQw4w9WgXcQ?start=90', { kind: 'youtube', embedUrl: 'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&start=90' }],
    ['https://m.youtube.com/shorts/dQw4w9WgXcQ', { kind: 'youtube', detail: 'Short', aspect: 9 / 16 }],
    ['https://music.youtube.com/watch?v=dQw4w9WgXcQ', { kind: 'youtube', provider: 'YouTube', loadsFrom: 'www.youtube-nocookie.com' }],
    ['https://www.youtube.com/watch?v=dQw4w9WgXc', null],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQQ', null],
    ['https://x.com/user/status/123abc', { kind: 'x', provider: 'X', detail: 'Post by @user', embedUrl: 'https://platform.twitter.com/embed/Tweet.html?dnt=true&id=123', height: 420 }],
    ['https://mobile.twitter.com/user/statuses/42', { kind: 'x', embedUrl: 'https://platform.twitter.com/embed/Tweet.html?dnt=true&id=42' }],
    ['https://x.com/user/status/abc', null],
    ['https://www.instagram.com/reels/C0d-E_f/', { kind: 'instagram', detail: 'Reel', embedUrl: 'https://www.instagram.com/reel/C0d-E_f/embed/captioned/', height: 560 }],
    ['https://instagram.com/p/abc', { kind: 'instagram', detail: 'Post', embedUrl: 'https://www.instagram.com/p/abc/embed/captioned/' }],
    ['https://instagram.com/tv/abc', { kind: 'instagram', detail: 'IGTV' }],
    ['https://example.org/pics/CAT%20ONE.JPG', { kind: 'image', provider: 'Image', detail: 'CAT ONE.JPG', loadsFrom: 'example.org' }],
    ['https://example.org/a.jpg?x=1', { kind: 'image', detail: 'a.jpg' }],
    ['https://example.org/clip.webm', { kind: 'video', provider: 'Video' }],
    ['https://example.org/bad%zz.png', { kind: 'image', detail: 'bad%zz.png' }],
    ['https://example.org/page.html', null],
    ['ftp://example.org/a.png', null],
    ['not a link', null],
    // Local services never load by themselves.
    ['http://localhost/a.png', null],
    ['http://app.localhost:8080/a.png', null],
    ['http://127.0.0.1/a.png', null],
    ['http://0x7f.1/a.png', null],
    ['http://10.1.2.3/a.png', null],
    ['http://172.20.0.1/a.mp4', null],
    ['http://192.168.1.1/a.png', null],
    ['http://169.254.169.254/a.png', null],
    ['http://[::1]/a.png', null],
    ['http://[fe80::1]/a.png', null],
    ['http://[fd00::2]/a.png', null],
    ['http://[::ffff:127.0.0.1]/a.png', null],
    ['http://172.32.0.1/a.png', { kind: 'image' }],
  ];
  test.each(cases)('%s', (link, expected) => {
    const preview = recognizeEmbed(link);
    if (expected === null) expect(preview).toBeNull();
    else expect(preview).toMatchObject(expected);
  });

  test.each([
    ['', 0],
    ['75', 75],
    ['1h2m3s', 3723],
    ['2M', 120],
    ['10S', 10],
    ['abc', 0],
    ['1h-2m', 0],
  ])('start %j is %d s', (value, seconds) => {
    expect(startSeconds(value)).toBe(seconds);
  });

  test.each([
    ['localhost', true],
    ['LOCALHOST.', true],
    ['100.64.0.1', true],
    ['8.8.8.8', false],
    ['example.com', false],
    ['[2001:db8::1]', false],
  ])('%s is private: %s', (host, expected) => {
    expect(isPrivateHost(host)).toBe(expected);
  });
});

describe('frame addresses', () => {
  test('X gets the theme, YouTube the autoplay choice', () => {
    const x = recognizeEmbed('https://x.com/u/status/1')!;
    expect(embedFrameSrc(x, 'dark', true)).toBe('https://platform.twitter.com/embed/Tweet.html?dnt=true&id=1&theme=dark');
    const yt = recognizeEmbed('https://youtu.be/dQw4w9WgXcQ?t=5')!;
    expect(embedFrameSrc(yt, 'light', false)).toBe('https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=0&rel=0&start=5');
    const ig = recognizeEmbed('https://instagram.com/p/abc')!;
    expect(embedFrameSrc(ig, 'light', true)).toBe(ig.embedUrl);
  });
});

describe('post heights', () => {
  test.each([
    [{ 'twttr.embed': { method: 'twttr.private.resize', params: [{ height: 50 }] } }, 160],
    [JSON.stringify({ 'twttr.embed': { method: 'twttr.private.resize', params: [{ height: 5000 }] } }), 1200],
    [{ type: 'MEASURE', details: { height: 640.6 } }, 641],
    [{ type: 'MEASURE', details: { height: 'tall' } }, null],
    [{ 'twttr.embed': { method: 'other', params: [{ height: 500 }] } }, null],
    ['{not json', null],
    [42, null],
  ])('%j gives %j', (data, height) => {
    expect(postHeight(data)).toBe(height);
  });
});
