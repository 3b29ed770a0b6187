// Update checks: the manifest of the chosen channel is fetched here, judged by
// the native side, and offered in the update bar; the release list feeds the
// settings dialog.

import { api, errorText } from './api';
import type { UpdateEvaluation, UpdatePrefs } from './records';
import { RELEASE_LIST_URL } from './updateSources';

export interface Release {
  version: string;
  name: string;
  notes: string;
  publishedAt: string;
  prerelease: boolean;
  url: string;
}

export const updatesStore = $state({
  prefs: null as UpdatePrefs | null,
  verdict: null as UpdateEvaluation | null,
  releases: [] as Release[],
  checking: false,
  error: '',
  dismissed: false,
});

export const CHECK_INTERVAL_MS = 21_600_000;
export const TAG_PREFIX = 'quor-v';

export async function loadUpdatePrefs(): Promise<UpdatePrefs> {
  const prefs = await api.getUpdatePrefs();
  updatesStore.prefs = prefs;
  return prefs;
}

export async function setUpdateChannel(channel: 'stable' | 'beta'): Promise<void> {
  const prefs = updatesStore.prefs;
  if (!prefs) return;
  updatesStore.prefs = await api.setUpdatePrefs(channel, prefs.checkForUpdates);
  updatesStore.verdict = null;
  updatesStore.dismissed = false;
  await checkForUpdate();
}

export async function setCheckForUpdates(on: boolean): Promise<void> {
  const prefs = updatesStore.prefs;
  if (!prefs) return;
  updatesStore.prefs = await api.setUpdatePrefs(prefs.channel, on);
}

interface SignedManifest {
  manifest: string;
  signature: string | null;
}

async function fetchText(url: string, what: string): Promise<string> {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${what} answered ${response.status}`);
  return await response.text();
}

/**
 * The first manifest that comes with its signature (the file beside it, with
 * ".minisig" added); failing that, the first one without, which the native
 * side refuses in its own words.
 */
async function fetchManifest(urls: readonly string[]): Promise<SignedManifest> {
  let failure: Error = new Error('there is nowhere to look for a release manifest');
  let unsigned: SignedManifest | null = null;
  for (const url of urls) {
    try {
      const manifest = await fetchText(url, 'the release manifest');
      const signature = await fetchText(`${url}.minisig`, 'its signature').catch(() => null);
      if (signature !== null) return { manifest, signature };
      unsigned ??= { manifest, signature: null };
    } catch (error) {
      failure = error instanceof Error ? error : new Error(errorText(error));
    }
  }
  if (unsigned) return unsigned;
  throw failure;
}

let checkSeq = 0;

/** Fetches and judges the manifest; only the newest of overlapping checks writes. */
export async function checkForUpdate(): Promise<UpdateEvaluation | null> {
  const seq = ++checkSeq;
  const current = () => seq === checkSeq;
  let verdict: UpdateEvaluation | null = null;
  try {
    const prefs = updatesStore.prefs ?? (await loadUpdatePrefs());
    if (current()) {
      updatesStore.checking = true;
      updatesStore.error = '';
    }
    const { manifest, signature } = await fetchManifest(prefs.manifestUrls);
    verdict = await api.evaluateUpdate(manifest, signature);
    if (current()) updatesStore.verdict = verdict;
  } catch (error) {
    if (current()) updatesStore.error = errorText(error);
  } finally {
    if (current()) updatesStore.checking = false;
  }
  return verdict;
}

interface ReleaseEntry {
  tag_name?: unknown;
  name?: unknown;
  body?: unknown;
  published_at?: unknown;
  prerelease?: unknown;
  draft?: unknown;
  html_url?: unknown;
}

/** The product's releases of a channel, from the release list's entries. */
export function releasesFrom(entries: unknown, channel: string): Release[] {
  if (!Array.isArray(entries)) return [];
  return (entries as ReleaseEntry[])
    .filter((e) => e && typeof e.tag_name === 'string' && e.tag_name.startsWith(TAG_PREFIX) && e.draft !== true)
    .filter((e) => channel === 'beta' || e.prerelease !== true)
    .map((e) => {
      const tag = e.tag_name as string;
      return {
        version: tag.slice(TAG_PREFIX.length),
        name: typeof e.name === 'string' && e.name ? e.name : tag,
        notes: typeof e.body === 'string' ? e.body : '',
        publishedAt: typeof e.published_at === 'string' ? e.published_at : '',
        prerelease: e.prerelease === true,
        url: typeof e.html_url === 'string' ? e.html_url : '',
      };
    });
}

export async function loadReleaseNotes(): Promise<Release[]> {
  const channel = updatesStore.prefs?.channel ?? 'stable';
  const response = await fetch(RELEASE_LIST_URL, { headers: { accept: 'application/json' } });
  if (!response.ok) throw new Error(`the releases list answered ${response.status}`);
  updatesStore.releases = releasesFrom(await response.json(), channel);
  return updatesStore.releases;
}

/** Checks now and every six hours, skipping ticks while offline or switched off. */
export function watchForUpdates(): () => void {
  let stopped = false;
  const tick = async () => {
    if (stopped || !navigator.onLine) return;
    try {
      const prefs = updatesStore.prefs ?? (await loadUpdatePrefs());
      if (!stopped && prefs.checkForUpdates) await checkForUpdate();
    } catch {
      // The next tick tries again.
    }
  };
  void tick();
  const timer = setInterval(() => void tick(), CHECK_INTERVAL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export const updateBarShown = (): boolean => updatesStore.verdict?.updateAvailable === true && !updatesStore.dismissed;
