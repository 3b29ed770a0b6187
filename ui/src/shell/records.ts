// Shapes of the native answers and event payloads that the page's stores read.
// Only the fields the page uses are listed; the native encodings carry more.

export interface HostRef {
  nodeId: string;
  address: string;
}

export interface Server {
  namespaceId: string;
  name: string;
  ownerNodeId: string;
  ownerAccount?: string | null;
  gated?: boolean;
  iconHash?: string | null;
  iconMime?: string | null;
  removed?: boolean;
  host?: HostRef | null;
  instance?: string | null;
  createdAt?: number;
}

export type ChannelKind = 'text' | 'voice';

export interface Channel {
  id: string;
  name: string;
  kind: ChannelKind;
  position: number;
  private?: boolean;
  /** False for a private channel whose key this device was never given. */
  readable?: boolean;
  shareHistory?: boolean;
}

export type Role = 'owner' | 'admin' | 'member';

export interface Member {
  accountId: string;
  nodeId: string;
  devices: string[];
  username: string;
  fullName?: string | null;
  role?: Role;
  avatarHash?: string | null;
  avatarMime?: string | null;
  joinedAt?: number;
  status?: string | null;
}

export interface Mention {
  accountId: string;
  name: string;
}

export interface Attachment {
  blobHash: string;
  filename: string;
  size: number;
  mime?: string | null;
}

export interface Message {
  id: string;
  channelId: string;
  authorNodeId: string;
  timestampMs: number;
  text: string | null;
  editedAt?: number | null;
  kind?: 'text' | 'invite' | 'file' | string;
  invite?: unknown;
  attachments?: Attachment[] | null;
  attribution?: string | null;
  replyTo?: { messageId?: string; authorNodeId: string } | null;
  mentions?: Mention[] | null;
  [more: string]: unknown;
}

/** What a reply names of the message it answers. */
export interface ReplyRef {
  messageId: string;
  timestampMs: number;
  authorNodeId: string;
}

export interface ChannelSearchHit {
  channelId: string;
  message: Message;
}

export interface DirectSearchHit {
  accountId: string;
  message: Message;
}

/** Where the next older page of a channel starts: its oldest loaded message. */
export interface MessageCursor {
  timestampMs: number;
  id: string;
  authorNodeId: string;
}

export interface Friend {
  accountId: string;
  devices: string[];
  username: string;
  fullName?: string | null;
  avatarHash?: string | null;
  avatarMime?: string | null;
  status?: string | null;
  online?: boolean;
  /** The servers the friend publishes on their card. */
  servers?: PublishedServer[] | null;
}

export interface PublishedServer {
  namespaceId: string;
  name: string;
}

export interface Identity {
  accountId: string;
  nodeId: string;
  devices: string[];
  username: string;
  fullName?: string | null;
  usernameChosen?: boolean;
  avatarHash?: string | null;
  deviceName?: string | null;
}

export interface FileDelivery {
  hash: string;
  devices: string[];
  onHost: boolean;
}

export interface Delivery {
  messageId: string;
  namespaceId: string;
  devices: string[];
  onHost: boolean;
  hosted: boolean;
  files?: FileDelivery[];
}

export interface LiveChannel {
  id: string;
  name: string;
  host: string;
  /** Account ids. */
  participants?: string[];
  devices?: { accountId?: string; nodeId: string; mobile?: boolean; deviceName?: string }[];
}

export interface VoiceParticipant {
  nodeId: string;
  speaking: boolean;
  muted?: boolean;
  camera?: boolean;
  screen?: boolean;
  mobile?: boolean;
  deviceName?: string;
}

export interface Reaction {
  emoji: string;
  nodeIds: string[];
}

export interface MessageReactions {
  messageId: string;
  reactions: Reaction[];
}

export interface DiscoveredServer {
  namespaceId: string;
  name: string;
  iconHash: string | null;
  iconMime: string | null;
  through: string[];
  throughFriends: boolean;
}

export interface MediaSupport {
  canPlayVideo: boolean;
  canShowCamera: boolean;
  missing: string[];
}

export type Layout = 'corvane' | 'lindove';

export interface Settings {
  layout: Layout;
  systemNotifications: boolean;
  /** Empty when the user has set no relay. */
  relayUrl?: string;
  syncHostPort?: number;
  /** Whether servers may be made on Standard instances. */
  standardServers?: boolean;
  [more: string]: unknown;
}

/** A shortcut setting's answer: the stored record, and why registering the key failed, if it did. */
export interface HotkeyReply {
  settings: Settings;
  hotkeyError: string | null;
}

export interface UpdatePrefs {
  channel: 'stable' | 'beta';
  checkForUpdates: boolean;
  manifestUrls: string[];
  currentVersion?: string;
}

export interface UpdateEvaluation {
  updateAvailable: boolean;
  latestVersion: string;
  [more: string]: unknown;
}

/** Namespace id, channel id and muted flag of the call this device is in. */
/** A running offer of this account to another device. */
export interface PairingOffer {
  ticket: string;
  expiresAt: number;
  online: boolean;
}

export interface PairingProgress {
  phase: string;
  detail?: string | null;
  done: number;
  total: number;
}

export interface RedeemAnswer {
  serversAdopted: number;
  friendsAdopted: number;
}

export type VoiceChannelRef = [string, string, boolean] | null;
