import { createHash } from 'node:crypto';
import { describe, expect, test } from 'vitest';
import { contentSecurityPolicy } from '../../csp';

const directives = (policy: string) => Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));

describe('content security policy', () => {
  const policy = directives(contentSecurityPolicy('<script>x()</script>'));

  test('scripts only from the page, its own worklet blobs and the hashed inline script; WebAssembly may compile', () => {
    expect(policy['script-src']).toEqual([
      "'self'",
      "'wasm-unsafe-eval'",
      'blob:',
      `'sha256-${createHash('sha256').update('x()').digest('base64')}'`,
    ]);
  });

  test('frames only from the three embed services', () => {
    expect(policy['frame-src']).toEqual(['https://www.youtube-nocookie.com', 'https://platform.twitter.com', 'https://www.instagram.com']);
  });

  test('connections only to the page, the emoji images, the GIF service, the release sources and the model hub', () => {
    expect(policy['connect-src']).toEqual([
      "'self'",
      'https://fonts.gstatic.com',
      'https://*.klipy.com',
      'https://download.quor.chat',
      'https://raw.githubusercontent.com',
      'https://api.github.com',
      'https://huggingface.co',
      'https://*.huggingface.co',
      'https://*.hf.co',
    ]);
  });

  test('pictures and videos of links load from the web; nothing else is widened', () => {
    expect(policy['img-src']).toEqual(["'self'", 'data:', 'blob:', 'http:', 'https:']);
    expect(policy['media-src']).toEqual(["'self'", 'data:', 'blob:', 'http:', 'https:']);
    expect(policy['default-src']).toEqual(["'self'"]);
    expect(policy['object-src']).toEqual(["'none'"]);
    expect(policy['worker-src']).toEqual(["'self'", 'blob:']);
  });
});
