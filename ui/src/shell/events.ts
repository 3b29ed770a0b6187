// The main window's subscriptions to native events, and what each one does
// to the stores.

import { playSound } from '../sounds/tones.svelte';
import { api, listenAll } from './api';
import { applyLayout } from './layout.svelte';
import { mentionsMe } from './mentions';
import { notifyDirectMessage, notifyMention, setSystemNotifications } from './notify';
import type { Channel, Delivery, Friend, Member, Message, Server, Settings, VoiceParticipant } from './records';
import { storeDelivery } from './stores/deliveries.svelte';
import { addDirectMessage, bumpDmUnread, dropFriend, friendName, friendsStore, loadDiscovered, removeDirectMessage, upsertFriend } from './stores/friends.svelte';
import { identityStore, isMyDevice, loadIdentity } from './stores/identity.svelte';
import { pushJoinStage } from './stores/joinProgress.svelte';
import { refreshLastSeen } from './stores/lastSeen.svelte';
import { addMessages, isLoaded, removeMessage } from './stores/messages.svelte';
import { navStore } from './stores/navigation.svelte';
import { clearUnreached } from './stores/outbox.svelte';
import { dmReactionsStore, loadDmReactions, reloadReactions } from './stores/reactions.svelte';
import { finishJoinRequest, pairingRequestStore, queueJoinRequest, type JoinRequest } from './stores/requests.svelte';
import {
  channelTitle,
  dropMember,
  loadLiveChannels,
  loadMembers,
  markServerRemoved,
  memberByAccountOrDevice,
  memberName,
  setConnectivity,
  upsertChannel,
  upsertMember,
  upsertServer,
} from './stores/servers.svelte';
import { noteActivity, statusStore } from './stores/status.svelte';
import { bumpMention, bumpUnread } from './stores/unread.svelte';
import { listenDownloads } from './stores/downloads.svelte';
import { leaveVanishedChannel, onVoiceParticipants, onVoiceState, showRemoval } from './stores/voice.svelte';
import { withVideo } from './video/load';

export const BATCH_LIMIT = 200;
export const SEEN_LIMIT = 5000;

const ignore = () => {};

/** Arrivals are merged into the lists in batches, so a back-fill redraws a few times, not thousands. */
function messageArrivals() {
  const seen = new Set<string>();
  const seenOrder: string[] = [];
  let batch: Message[] = [];
  let batchIds = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const merge = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const merged = batch;
    batch = [];
    batchIds = new Set();
    addMessages(merged);
  };

  const remember = (id: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    seenOrder.push(id);
    if (seenOrder.length > SEEN_LIMIT) seen.delete(seenOrder.shift() as string);
  };

  return (p: { namespaceId: string; channelId: string; message: Message; backfill?: boolean }) => {
    const { namespaceId: ns, channelId: ch, message } = p;
    const fresh = !seen.has(message.id) && !batchIds.has(message.id) && !isLoaded(ch, message.id) && message.editedAt == null;
    remember(message.id);
    batch.push(message);
    batchIds.add(message.id);
    if (batch.length >= BATCH_LIMIT) merge();
    else timer ??= setTimeout(merge, 0);
    if (!fresh || p.backfill) return;

    const me = identityStore.current;
    const mine = isMyDevice(message.authorNodeId);
    const replyAuthor = message.replyTo?.authorNodeId;
    const replyToMe =
      !!me && !!replyAuthor && (replyAuthor === me.nodeId || memberByAccountOrDevice(ns, replyAuthor)?.accountId === me.accountId);
    const mentioned = mentionsMe(message, me?.accountId);
    const reply = !mine && replyToMe;
    const mention = !mine && mentioned;
    const onScreen = navStore.view === 'servers' && navStore.currentServerNamespaceId === ns && navStore.currentChannelId === ch;
    if (!mine && !onScreen) {
      if (reply || mention) bumpMention(ns, ch);
      else bumpUnread(ns, ch);
    }
    playSound(mine ? 'sent' : reply || mention ? 'reply' : 'message');
    if (reply || mention) {
      const text = message.text || 'sent you something';
      void notifyMention(memberName(ns, message.authorNodeId), channelTitle(ns, ch) ?? '', text, mention && !reply);
    }
  };
}

/** What a window showing a channel keeps current, besides the arrivals themselves. */
function channelHandlers() {
  return {
    'message-deleted': (p: { channelId: string; messageId: string }) => removeMessage(p.channelId, p.messageId),
    'reactions-changed': (p: { namespaceId: string; channelId: string; messageId: string }) => {
      if (p.channelId === navStore.currentChannelId) void reloadReactions(p.namespaceId, p.channelId, p.messageId);
    },
    'identity-changed': () => void loadIdentity().catch(ignore),
    'member-updated': (p: { namespaceId: string; member: Member }) => upsertMember(p.namespaceId, p.member),
    'member-removed': (p: { namespaceId: string; memberId: string }) => dropMember(p.namespaceId, p.memberId),
    'server-access-lost': (p: { namespaceId: string }) => markServerRemoved(p.namespaceId),
    'peer-connectivity-changed': (p: { namespaceId: string; connectedPeerIds: string[]; viaHostPeerIds?: string[] | null }) => {
      // A peer that came or went is when a last-seen time moves.
      if (setConnectivity(p.namespaceId, p.connectedPeerIds, p.viaHostPeerIds ?? [])) void refreshLastSeen();
    },
    'doc-synced': (p: { namespaceId: string; startedMs: number }) => clearUnreached(p.namespaceId, p.startedMs),
    'delivery-changed': (p: Delivery) => storeDelivery(p),
  };
}

/**
 * The call mirror and other people's video, in every window that shows a
 * call; arrivals are announced by the main and channel windows only.
 */
export function callHandlers(announce = true) {
  return {
    'voice-participants': (p: { namespaceId: string | null; channelId: string | null; participants: VoiceParticipant[] }) => {
      onVoiceParticipants(p.namespaceId, p.channelId, p.participants, announce);
      if (p.participants.some((v) => v.speaking && v.nodeId === identityStore.current?.nodeId)) noteActivity();
      void api.refreshPeerVolumes().catch(ignore);
    },
    'voice-state-changed': (p: { namespaceId: string | null; channelId: string | null; muted: boolean }) =>
      onVoiceState(p.namespaceId, p.channelId, p.muted),
    'voice-removed': (p: { reason?: string | null }) => showRemoval(p.reason),
    'video-chunk': (p: { nodeId: string; layer: number; keyframe: boolean; timestamp: number; data: string; sequence: number }) =>
      withVideo((video) => video.onVideoChunk(p.nodeId, p.layer, p.keyframe, p.timestamp, p.data, p.sequence)),
  };
}

let channelWired = false;

/** The subscriptions of a channel window: its messages and their surroundings, without sounds or notices. */
export function wireChannelEvents(): void {
  if (channelWired) return;
  channelWired = true;
  listenAll({
    ...channelHandlers(),
    ...callHandlers(),
    'message-received': (p: { message: Message }) => addMessages([p.message]),
  });
  listenDownloads();
}

/** Requests waiting for this user's answer, shown as prompts. */
function requestHandlers() {
  return {
    'pairing-requested': (p: unknown) => {
      pairingRequestStore.request = p;
    },
    'pairing-finished': () => {
      pairingRequestStore.request = null;
    },
    'join-requested': (p: JoinRequest) => queueJoinRequest(p),
    'join-request-finished': (requestId: string) => finishJoinRequest(requestId),
  };
}

/** The friends window answers the prompts when the main window leaves them to it. */
export function wireRequestEvents(): () => void {
  return listenAll(requestHandlers());
}

let wired = false;

/** Makes every subscription of the main window, once. */
export function wireEvents(): void {
  if (wired) return;
  wired = true;
  listenAll({
    ...channelHandlers(),
    'message-received': messageArrivals(),
    'presence-changed': (ns: string) => {
      void loadMembers(ns).catch(ignore);
      // A room that closed with its last person leaves the view.
      void loadLiveChannels(ns).then(() => leaveVanishedChannel(ns));
      void refreshLastSeen();
    },
    'friend-updated': (p: { friend: Friend }) => {
      upsertFriend(p.friend);
      void refreshLastSeen();
    },
    'friend-removed': (p: { accountId: string }) => dropFriend(p.accountId),
    'friend-requested': (p: unknown) => {
      friendsStore.request = p;
    },
    'friend-request-finished': () => {
      friendsStore.request = null;
    },
    'discovery-changed': () => void loadDiscovered(false).catch(ignore),
    'settings-changed': (p: Settings) => {
      applyLayout(p.layout);
      setSystemNotifications(p.systemNotifications);
    },
    'direct-message': (p: { accountId: string; message: Message }) => {
      const known = friendsStore.conversations[p.accountId]?.some((m) => m.id === p.message.id) ?? false;
      addDirectMessage(p.accountId, p.message);
      if (known || isMyDevice(p.message.authorNodeId)) return;
      const open = navStore.view === 'friends' && friendsStore.selected === p.accountId;
      if (!open) bumpDmUnread(p.accountId);
      playSound('reply');
      void notifyDirectMessage(friendName(p.accountId), p.message.text ?? '');
    },
    'dm-message-deleted': (p: { accountId: string; messageId: string }) => removeDirectMessage(p.accountId, p.messageId),
    'dm-reactions-changed': (p: { accountId: string }) => {
      if (dmReactionsStore.forAccount === p.accountId) void loadDmReactions(p.accountId);
    },
    'server-updated': (p: { server: Server }) => upsertServer(p.server),
    'channel-created': (p: { namespaceId: string; channel: Channel }) => upsertChannel(p.namespaceId, p.channel),
    ...callHandlers(),
    'status-changed': (p: { status: string }) => {
      statusStore.status = p.status;
    },
    'join-progress': (p: { stage: string }) => pushJoinStage(p.stage),
    ...requestHandlers(),
  });
  listenDownloads();
}
