// Joining, starting, renaming and leaving calls from the page, and following
// the native side's call events. The native side owns the call; this keeps
// `voiceStore` a faithful mirror of it, and never leaves a microphone open
// that the page does not show.

import { announceArrivals } from '../../sounds/tones.svelte';
import { api, errorText } from '../api';
import type { LiveChannel, VoiceParticipant } from '../records';
import { loadVideo, whenVideo, withVideo } from '../video/load';
import { friendsStore } from './friends.svelte';
import { identityStore, isMyDevice } from './identity.svelte';
import { navStore, selectChannel } from './navigation.svelte';
import { channelsStore, liveChannelsStore, loadLiveChannels, memberByAccountOrDevice } from './servers.svelte';
import { callKey, voiceStore, type ChoiceDevice } from './voiceState.svelte';

export { voiceStore } from './voiceState.svelte';

export const toggleCamera = (): Promise<void> => loadVideo().then((video) => video.toggleCamera());
export const toggleScreenShare = (): Promise<void> => loadVideo().then((video) => video.toggleScreenShare());

/** Native call operations that can hang are given up after this long. */
export const CALL_TIMEOUT_MS = 6000;

export const IDLE_NOTICE = 'Disconnected after 30 minutes away, so nothing was left listening. Join again whenever you like.';
export const MOVED_NOTICE = 'You moved this call to another of your devices, so it ended here.';
export const REMOVED_NOTICE = 'Someone who runs this server removed you from the call.';

export type TakeOver = 'move' | 'alongside';

export function withTimeout<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not come back`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const ignore = () => {};

function setParticipants(participants: VoiceParticipant[]): void {
  voiceStore.participants = participants;
  whenVideo((video) => video.setPeerCount(Math.max(1, participants.length - 1)));
}

/** Stops the own sources and every decoder, as when the call ended. */
function dropAllVideo(): void {
  whenVideo((video) => {
    video.dropOwnVideo();
    video.closeAllDecoders();
  });
}

function clearCall(): void {
  voiceStore.namespaceId = null;
  voiceStore.channelId = null;
  voiceStore.muted = false;
  setParticipants([]);
}

/** Other devices of my account already in a room, as its live record lists them. */
function myOtherDevices(live: LiveChannel | undefined): ChoiceDevice[] {
  const me = identityStore.current;
  if (!me || !live?.devices) return [];
  return live.devices
    .filter((d) => d.nodeId !== me.nodeId && (d.accountId === me.accountId || me.devices.includes(d.nodeId)))
    .map((d) => ({ accountId: d.accountId ?? me.accountId, nodeId: d.nodeId, deviceName: d.deviceName ?? '', mobile: !!d.mobile }));
}

/**
 * After a call operation whose answer never came, the native side may still
 * finish it: read where it really is, and leave a call the page does not show
 * (a late join) or show the call it is still in (a failed leave).
 */
async function reconcile(settled: Promise<unknown>, kind: 'join' | 'leave'): Promise<void> {
  await settled.catch(ignore);
  let current: Awaited<ReturnType<typeof api.currentVoiceChannel>>;
  try {
    current = await api.currentVoiceChannel();
  } catch {
    return;
  }
  if (!current) return;
  const [ns, ch, muted] = current;
  if (ns === voiceStore.namespaceId && ch === voiceStore.channelId) return;
  if (kind === 'join' && !voiceStore.connecting) {
    await api.leaveVoice().catch((e) => console.warn('leaveVoice', e));
  } else if (kind === 'leave') {
    onVoiceState(ns, ch, muted);
  }
}

export async function joinCall(ns: string, ch: string, takeOver?: TakeOver): Promise<void> {
  if (voiceStore.connecting) return;
  const already = voiceStore.namespaceId === ns && voiceStore.channelId === ch;
  if (!takeOver && !already) {
    const devices = myOtherDevices(liveChannelsStore.byServer[ns]?.find((l) => l.id === ch));
    if (devices.length > 0) {
      voiceStore.deviceChoice = { namespaceId: ns, channelId: ch, devices };
      return;
    }
  }
  voiceStore.deviceChoice = null;
  voiceStore.connecting = true;
  voiceStore.error = '';
  voiceStore.notice = '';
  const joining = api.joinVoice(ns, ch, takeOver === 'move');
  try {
    const participants = await withTimeout(joining, CALL_TIMEOUT_MS, 'joining the call');
    voiceStore.namespaceId = ns;
    voiceStore.channelId = ch;
    voiceStore.muted = false;
    setParticipants(participants);
    withVideo((video) => void video.cameraOnJoin());
    void loadLiveChannels(ns);
  } catch (e) {
    voiceStore.error = errorText(e);
    clearCall();
    void reconcile(joining, 'join');
  } finally {
    voiceStore.connecting = false;
  }
}

export function chooseDevice(choice: TakeOver): Promise<void> {
  const pending = voiceStore.deviceChoice;
  if (!pending) return Promise.resolve();
  return joinCall(pending.namespaceId, pending.channelId, choice);
}

export function cancelDeviceChoice(): void {
  voiceStore.deviceChoice = null;
}

/** Opens a new live room and answers its id, or null. */
export async function startLive(ns: string, name?: string | null): Promise<string | null> {
  if (voiceStore.connecting) return null;
  voiceStore.connecting = true;
  voiceStore.error = '';
  voiceStore.notice = '';
  const starting = api.startLiveChannel(ns, name ?? null);
  try {
    const participants = await withTimeout(starting, CALL_TIMEOUT_MS, 'starting the call');
    const current = await api.currentVoiceChannel();
    if (!current || current[0] !== ns) throw new Error('the room did not open');
    voiceStore.namespaceId = ns;
    voiceStore.channelId = current[1];
    voiceStore.muted = false;
    setParticipants(participants);
    return current[1];
  } catch (e) {
    voiceStore.error = errorText(e);
    void reconcile(starting, 'join');
    return null;
  } finally {
    voiceStore.connecting = false;
  }
}

export async function renameLive(ns: string, name: string): Promise<void> {
  try {
    await api.renameLiveChannel(name);
    await loadLiveChannels(ns);
  } catch (e) {
    voiceStore.error = errorText(e);
  }
}

export async function leaveCall(): Promise<void> {
  const ns = voiceStore.namespaceId;
  clearCall();
  dropAllVideo();
  if (ns) leaveVanishedChannel(ns);
  const leaving = api.leaveVoice();
  try {
    await withTimeout(leaving, CALL_TIMEOUT_MS, 'leaving the call');
  } catch (e) {
    console.warn('leaveVoice', errorText(e));
    void reconcile(leaving, 'leave');
  } finally {
    if (ns) {
      await loadLiveChannels(ns);
      leaveVanishedChannel(ns);
    }
  }
}

/**
 * Whether a channel id of a server whose channels are loaded names nothing any
 * more: no channel, not the call's room, no live room listed.
 */
export function isVanished(ns: string, channelId: string): boolean {
  const channels = channelsStore.byServer[ns];
  if (!channels || channels.some((c) => c.id === channelId)) return false;
  if (channelId === voiceStore.channelId) return false;
  return !liveChannelsStore.byServer[ns]?.some((l) => l.id === channelId);
}

/** Moves the view off a live room that closed while it was on screen. */
export function leaveVanishedChannel(ns: string): void {
  const current = navStore.currentChannelId;
  if (navStore.currentServerNamespaceId !== ns || !current) return;
  if (!isVanished(ns, current)) return;
  const channels = channelsStore.byServer[ns] ?? [];
  const last = navStore.lastTextChannelByServer[ns];
  const next = channels.find((c) => c.id === last) ?? channels.find((c) => c.kind !== 'voice');
  if (next) selectChannel(next.id);
  else navStore.currentChannelId = null;
}

export async function toggleMute(): Promise<void> {
  const muted = !voiceStore.muted;
  voiceStore.muted = muted;
  try {
    await api.setVoiceMuted(muted);
  } catch {
    voiceStore.muted = !muted;
  }
}

function nameOf(ns: string, nodeId: string): string {
  return memberByAccountOrDevice(ns, nodeId)?.username ?? '';
}

export function onVoiceParticipants(ns: string | null, ch: string | null, participants: VoiceParticipant[], announce = true): void {
  if (ch === null) {
    setParticipants([]);
    return;
  }
  if (ns !== voiceStore.namespaceId || ch !== voiceStore.channelId) return;
  const before = new Set(voiceStore.participants.map((p) => p.nodeId));
  const after = new Set(participants.map((p) => p.nodeId));
  if (announce && ns) {
    const joined = participants.filter((p) => !before.has(p.nodeId) && !isMyDevice(p.nodeId)).map((p) => nameOf(ns, p.nodeId));
    const left = [...before].filter((id) => !after.has(id) && !isMyDevice(id)).map((id) => nameOf(ns, id));
    if (joined.length || left.length) announceArrivals(joined, left);
  }
  whenVideo((video) => {
    for (const id of before) if (!after.has(id)) video.dropPeerVideo(id);
    for (const p of participants) {
      if (p.screen === false) video.dropVideoLayer(p.nodeId, 2);
      if (p.camera === false) {
        video.dropVideoLayer(p.nodeId, 0);
        video.dropVideoLayer(p.nodeId, 1);
      }
    }
  });
  setParticipants(participants);
}

export function onVoiceState(ns: string | null, ch: string | null, muted: boolean): void {
  const previousNs = voiceStore.namespaceId;
  const changed = previousNs !== ns || voiceStore.channelId !== ch;
  voiceStore.namespaceId = ns;
  voiceStore.channelId = ch;
  voiceStore.muted = muted;
  if (changed) {
    if (previousNs) void loadLiveChannels(previousNs);
    if (ns && ns !== previousNs) void loadLiveChannels(ns);
  }
  if (ns === null || ch === null) {
    setParticipants([]);
    dropAllVideo();
    if (previousNs) leaveVanishedChannel(previousNs);
    return;
  }
  if (!changed) return;
  const asked = callKey();
  void api
    .listVoiceParticipants(ns, ch)
    .catch(() => [] as VoiceParticipant[])
    .then((participants) => {
      if (callKey() === asked) setParticipants(participants);
    });
}

/** For secondary windows: take up the call the native side is in. */
export async function syncVoiceState(): Promise<void> {
  try {
    const current = await api.currentVoiceChannel();
    if (current) onVoiceState(current[0], current[1], current[2]);
  } catch {
    // Nothing to show.
  }
}

/**
 * The main window's start and resume: show the call the native side holds.
 * A page that starts takes up its video as well (`takeUpVideo`); one back from an
 * absence still holds its own as it was, and the camera or screen the native
 * side reports may be another window's.
 */
export async function restoreCall({ takeUpVideo = true }: { takeUpVideo?: boolean } = {}): Promise<void> {
  try {
    const current = await api.currentVoiceChannel();
    if (!current) return;
    const [ns, ch, muted] = current;
    voiceStore.namespaceId = ns;
    voiceStore.channelId = ch;
    voiceStore.muted = muted;
    setParticipants(await api.listVoiceParticipants(ns, ch));
    if (!takeUpVideo) return;
    // A page that came back holds no screen capture, and only the user can
    // start one again: the others stop waiting for it.
    if (await api.screenShareOn()) await api.stopScreenShare().catch(() => {});
    // Without the video code fetched there is no camera to show as off.
    if (await api.videoOn()) await (await loadVideo()).resumeCamera(true);
    else whenVideo((video) => void video.resumeCamera(false));
  } catch {
    // The call shows once its events arrive.
  }
}

export function showRemoval(reason?: string | null): void {
  voiceStore.notice = reason === 'moved' ? MOVED_NOTICE : REMOVED_NOTICE;
}

/** Going idle may end a call natively; when it did, say so and drop the call. */
export async function checkIdleDisconnect(): Promise<void> {
  if (!voiceStore.channelId) return;
  const current = await api.currentVoiceChannel().catch(() => undefined);
  if (current !== null || !voiceStore.channelId) return;
  onVoiceState(null, null, false);
  voiceStore.notice = IDLE_NOTICE;
}

// Calls with a friend: a live room in a small namespace the two share.

export const dmCallStore = $state({ topics: {} as Record<string, string>, dismissed: [] as string[] });

/** Friends asked for, or being asked for, their call room: a friend list that grows asks only the new ones. */
const askedForCallRoom = new Set<string>();

export async function loadDmCallTopics(): Promise<void> {
  const fresh = friendsStore.list.filter((f) => !askedForCallRoom.has(f.accountId) && !dmCallStore.topics[f.accountId]).map((f) => f.accountId);
  for (const accountId of fresh) askedForCallRoom.add(accountId);
  for (const accountId of fresh) {
    try {
      const topic = await api.dmCallChannel(accountId);
      if (!topic) continue;
      dmCallStore.topics[accountId] = topic;
      await loadLiveChannels(topic);
    } catch {
      // That friend has no call room for now; the next change of the list asks again. The others still load.
      askedForCallRoom.delete(accountId);
    }
  }
}

export interface IncomingDmCall {
  accountId: string;
  username: string;
  topic: string;
  roomId: string;
}

export function incomingDmCall(): IncomingDmCall | null {
  const me = identityStore.current;
  if (!me) return null;
  // Read from a copy: looking up every friend's missing key in the store would track a thousand absent keys.
  const topics = new Map(Object.entries(dmCallStore.topics));
  if (topics.size === 0) return null;
  for (const friend of friendsStore.list) {
    const topic = topics.get(friend.accountId);
    if (!topic) continue;
    for (const room of liveChannelsStore.byServer[topic] ?? []) {
      if (room.host === me.accountId || room.id === voiceStore.channelId || dmCallStore.dismissed.includes(room.id)) continue;
      return { accountId: friend.accountId, username: friend.username, topic, roomId: room.id };
    }
  }
  return null;
}

export function dismissDmCall(roomId: string): void {
  if (!dmCallStore.dismissed.includes(roomId)) dmCallStore.dismissed.push(roomId);
}

/** The friend whose call room the user is in, if the call is one. */
export function friendOfCall(): string | null {
  const ns = voiceStore.namespaceId;
  if (!ns) return null;
  return Object.entries(dmCallStore.topics).find(([, topic]) => topic === ns)?.[0] ?? null;
}
