// Progress of blob downloads, keyed by hash, kept current by native events.

import { listenAll } from '../api';

export interface Download {
  downloaded: number;
  total: number;
  path?: string;
  error?: string;
}

export const downloadsStore = $state({ byHash: {} as Record<string, Download> });

export function listenDownloads(): () => void {
  return listenAll({
    'blob-download-progress': (p: { hash: string; downloaded: number; total: number }) => {
      downloadsStore.byHash[p.hash] = { ...downloadsStore.byHash[p.hash], downloaded: p.downloaded, total: p.total };
    },
    'blob-download-complete': (p: { hash: string; path: string }) => {
      const total = downloadsStore.byHash[p.hash]?.total ?? 0;
      downloadsStore.byHash[p.hash] = { downloaded: total, total, path: p.path };
    },
    'blob-download-failed': (p: { hash: string; reason: string }) => {
      const total = downloadsStore.byHash[p.hash]?.total ?? 0;
      downloadsStore.byHash[p.hash] = { downloaded: 0, total, error: p.reason };
    },
  });
}
