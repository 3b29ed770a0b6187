// Puts the page's content security policy into the built index.html. Inline
// scripts are allowed by the hash of their exact text, so the pre-paint theme
// script runs and nothing injected can.

import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';
import { EMOJI_IMAGE_ORIGIN } from './src/shell/emoji.ts';
import { FRAME_ORIGINS } from './src/shell/embeds.ts';
import { KLIPY_MEDIA_ORIGINS } from './src/shell/gifs.ts';
import { MANIFEST_ORIGINS, RELEASE_LIST_URL } from './src/shell/updateSources.ts';
import { HUB_ORIGINS } from './src/speech/hubOrigins.ts';

const INLINE_SCRIPT = /<script>([\s\S]*?)<\/script>/g;

export function contentSecurityPolicy(html: string): string {
  const hashes = [...html.matchAll(INLINE_SCRIPT)].map(
    ([, body]) => `'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`,
  );
  return [
    "default-src 'self'",
    // WebAssembly for the speech runtime; blob: for the microphone tap's worklet.
    `script-src 'self' 'wasm-unsafe-eval' blob: ${hashes.join(' ')}`.trim(),
    // Svelte sets style attributes and custom properties at run time.
    "style-src 'self' 'unsafe-inline'",
    // Pictures and videos of links and GIFs come from anywhere on the web.
    "img-src 'self' data: blob: http: https:",
    "media-src 'self' data: blob: http: https:",
    "font-src 'self' data:",
    // Animated emoji, GIF searches and the picked GIF's download; update
    // manifests and the release list; the speech model hub.
    `connect-src 'self' ${[EMOJI_IMAGE_ORIGIN, ...KLIPY_MEDIA_ORIGINS, ...MANIFEST_ORIGINS, new URL(RELEASE_LIST_URL).origin, ...HUB_ORIGINS].join(' ')}`,
    // The players and posts of link embeds.
    `frame-src ${FRAME_ORIGINS.join(' ')}`,
    "worker-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

export function cspPlugin(): Plugin {
  return {
    name: 'quor-csp',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const meta = `<meta http-equiv="Content-Security-Policy" content="${contentSecurityPolicy(html)}" />`;
        return html.replace(/<meta charset="UTF-8" \/>/, (charset) => `${charset}\n    ${meta}`);
      },
    },
  };
}
