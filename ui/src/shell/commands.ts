// The native command table: every command the dispatcher knows, with the
// argument keys the page sends for it. `api` is generated from this table,
// and native tests read the names back from it, so keep one entry per line.
//
// A parameter is written as its argument key with an optional marker:
//   key        the caller's value, sent as is
//   key?       the caller's value, or null when left out (the key is always sent)
//   key~       left out of the object when the caller gives nothing
//   key=VALUE  the JSON VALUE when the caller gives nothing
//   key[]      the list when it has at least one entry, else null
//   key#       bytes, sent as an array of numbers 0-255

import type {
  Channel,
  ChannelSearchHit,
  Delivery,
  DirectSearchHit,
  DiscoveredServer,
  Friend,
  HotkeyReply,
  Identity,
  LiveChannel,
  MediaSupport,
  Member,
  Mention,
  Message,
  MessageCursor,
  MessageReactions,
  PairingOffer,
  PairingProgress,
  Reaction,
  RedeemAnswer,
  ReplyRef,
  Server,
  Settings,
  UpdateEvaluation,
  UpdatePrefs,
  VoiceChannelRef,
  VoiceParticipant,
} from './records';

/** A command the page calls; A are the method's arguments, R its answer. */
export interface PageCommand<A extends unknown[], R> {
  readonly kind: 'json' | 'raw';
  readonly params: readonly string[];
  /** Carries the types only; never set. */
  readonly signature?: (...args: A) => R;
}

/** A command the native side keeps to itself: the page has no method for it. */
export interface NativeCommand {
  readonly kind: 'native';
}

function c<A extends unknown[] = [], R = null>(...params: string[]): PageCommand<A, R> {
  return { kind: 'json', params };
}

/** The body is raw bytes; every other parameter travels as an "x-" header. */
function raw<A extends unknown[], R>(...params: string[]): PageCommand<A, R> {
  return { kind: 'raw', params };
}

function native(): NativeCommand {
  return { kind: 'native' };
}

type Id = string;
type Opt<T> = T | null | undefined;

// BEGIN COMMANDS
export const COMMANDS = {
  // shell: lib
  app_focused: c<[], boolean>(),
  // shell: diagnostics
  app_resumed: c(),
  connection_graph: c<[], unknown>(),
  health_check: c<[], unknown>(),
  log_status: c<[], unknown>(),
  media_support: c<[], MediaSupport>(),
  open_log_folder: c(),
  platform: c<[], string>(),
  read_log_tail: c<[], string>(),
  set_trace_logging: c<[enabled: boolean]>('enabled'),
  // shell: settings
  capture_mouse_button: c<[waiting: boolean]>('waiting'),
  get_settings: c<[], Settings>(),
  set_klipy_api_key: c<[key: string], Settings>('key'),
  set_layout: c<[layout: string], Settings>('layout'),
  set_overlay: c<[enabled: boolean, mode: string, corner: string, hotkey: string], HotkeyReply>('enabled', 'mode', 'corner', 'hotkey'),
  set_push_to_talk: c<[enabled: boolean, hotkey: string], HotkeyReply>('enabled', 'hotkey'),
  set_relay_url: c<[url: string | null], Settings>('url'),
  set_sync_host: c<[enabled: boolean, port: number | null], Settings>('enabled', 'port'),
  set_system_notifications: c<[enabled: boolean], Settings>('enabled'),
  // shell: storage
  clear_storage_before: c<[beforeMs: number], unknown>('beforeMs'),
  storage_usage: c<[], unknown>(),
  // shell: update
  evaluate_update: c<[manifest: unknown, signature?: string | null], UpdateEvaluation>('manifest', 'signature?'),
  get_update_prefs: c<[], UpdatePrefs>(),
  install_update: c<[url: string, version: string], boolean>('url', 'version'),
  set_update_prefs: c<[channel: string, checkForUpdates: boolean], UpdatePrefs>('channel', 'checkForUpdates'),
  // shell: wallpaper
  get_wallpaper: c<[], string | null>(),
  set_wallpaper: c<[filePath: string | null], string | null>('filePath'),
  // shell: windows
  close_friends_window: c(),
  close_overlay_window: native(),
  open_channel_window: c<[namespaceId: Id, channelId: Id, join?: boolean]>('namespaceId', 'channelId', 'join=false'),
  open_chat_window: c<[accountId: Id]>('accountId'),
  open_friends_window: c(),
  open_overlay_window: native(),
  open_scan_lens: c(),
  show_servers: c<[namespaceId?: Opt<Id>]>('namespaceId?'),
  // invites
  answer_join_request: c<[requestId: Id, allow: boolean]>('requestId', 'allow'),
  create_invite: c<[namespaceId: Id, role: string, askFirst: boolean, expiresInMinutes: number | null, maxUses: number | null], unknown>('namespaceId', 'role', 'askFirst', 'expiresInMinutes', 'maxUses'),
  list_invites: c<[namespaceId: Id], unknown[]>('namespaceId'),
  revoke_invite: c<[namespaceId: Id, inviteId: Id]>('namespaceId', 'inviteId'),
  // short invites
  list_short_invites: c<[], unknown[]>(),
  revoke_short_invite: c<[lookup: string]>('lookup'),
  share_short_invite: c<[invite: string, expiresAt: number | null, uses: number | null], unknown>('invite', 'expiresAt', 'uses'),
  // blobs and attachments
  begin_attachment: c<[filename: string, mime?: Opt<string>], string>('filename', 'mime?'),
  cancel_attachment: c<[uploadId: Id]>('uploadId'),
  download_blob: c<[namespaceId: Id, hash: string, channelId?: Opt<Id>]>('namespaceId', 'hash', 'channelId?'),
  download_direct_blob: c<[accountId: Id, hash: string]>('accountId', 'hash'),
  finish_attachment: c<[namespaceId: Id, channelId: Id, uploadId: Id, text?: Opt<string>, clientId?: Opt<Id>], Message>('namespaceId', 'channelId', 'uploadId', 'text?', 'clientId?'),
  finish_direct_attachment: c<[accountId: Id, uploadId: Id, text?: Opt<string>, clientId?: Opt<Id>], Message>('accountId', 'uploadId', 'text?', 'clientId?'),
  get_blob_path: c<[hash: string, filename?: Opt<string>], string | null>('hash', 'filename?'),
  push_attachment_chunk: c<[uploadId: Id, dataBase64: string]>('uploadId', 'dataBase64'),
  send_direct_file: c<[accountId: Id, filePath: string, clientId?: Opt<Id>], Message>('accountId', 'filePath', 'clientId?'),
  send_file: c<[namespaceId: Id, channelId: Id, filePath: string, clientId?: Opt<Id>], Message>('namespaceId', 'channelId', 'filePath', 'clientId?'),
  send_gif: c<[namespaceId: Id, channelId: Id, filename: string, dataBase64: string, text?: Opt<string>, attribution?: Opt<string>, clientId?: Opt<Id>], Message>('namespaceId', 'channelId', 'filename', 'dataBase64', 'text?', 'attribution?', 'clientId?'),
  // channels
  create_channel: c<[namespaceId: Id, name: string, kind: string, isPrivate?: boolean, shareHistory?: boolean], Channel>('namespaceId', 'name', 'kind', 'private=true', 'shareHistory=true'),
  delete_channel: c<[namespaceId: Id, channelId: Id]>('namespaceId', 'channelId'),
  list_channels: c<[namespaceId: Id], Channel[]>('namespaceId'),
  // messages
  delete_message: c<[namespaceId: Id, channelId: Id, messageId: Id, timestampMs: number]>('namespaceId', 'channelId', 'messageId', 'timestampMs'),
  edit_message: c<[namespaceId: Id, channelId: Id, messageId: Id, timestampMs: number, text: string], Message>('namespaceId', 'channelId', 'messageId', 'timestampMs', 'text'),
  list_messages: c<[namespaceId: Id, channelId: Id, before: Opt<MessageCursor>, limit: number], Message[]>('namespaceId', 'channelId', 'before?', 'limit'),
  message_deliveries: c<[namespaceId: Id], Delivery[]>('namespaceId'),
  send_message: c<[namespaceId: Id, channelId: Id, text: string, replyTo?: Opt<ReplyRef>, clientId?: Opt<Id>, mentions?: Opt<Mention[]>], Message>('namespaceId', 'channelId', 'text', 'replyTo?', 'clientId?', 'mentions[]'),
  // reactions
  add_reaction: c<[namespaceId: Id, channelId: Id, messageId: Id, emoji: string]>('namespaceId', 'channelId', 'messageId', 'emoji'),
  list_message_reactions: c<[namespaceId: Id, channelId: Id, messageId: Id], Reaction[]>('namespaceId', 'channelId', 'messageId'),
  list_reactions: c<[namespaceId: Id, channelId: Id], MessageReactions[]>('namespaceId', 'channelId'),
  remove_reaction: c<[namespaceId: Id, channelId: Id, messageId: Id, emoji: string]>('namespaceId', 'channelId', 'messageId', 'emoji'),
  // search
  search_direct_messages: c<[query: string, accountId?: Opt<Id>], DirectSearchHit[]>('query', 'accountId~'),
  search_messages: c<[namespaceId: Id, query: string, channelId?: Opt<Id>], ChannelSearchHit[]>('namespaceId', 'query', 'channelId~'),
  // servers
  admit_account: c<[namespaceId: Id, accountCode: string, role: string], unknown>('namespaceId', 'accountCode', 'role'),
  bind_server_host: c<[namespaceId: Id, code: string], Server>('namespaceId', 'code'),
  create_server: c<[name: string, instance?: Opt<string>], Server>('name', 'instance~'),
  delete_server: c<[namespaceId: Id]>('namespaceId'),
  join_server: c<[ticket: string], Server>('ticket'),
  leave_server: c<[namespaceId: Id]>('namespaceId'),
  list_admissions: c<[namespaceId: Id], unknown[]>('namespaceId'),
  list_connected_peers: c<[namespaceId: Id], Id[]>('namespaceId'),
  list_host_peers: c<[namespaceId: Id], Id[] | null>('namespaceId'),
  list_members: c<[namespaceId: Id], Member[]>('namespaceId'),
  list_servers: c<[], Server[]>(),
  remove_member: c<[namespaceId: Id, memberId: Id]>('namespaceId', 'memberId'),
  rename_server: c<[namespaceId: Id, name: string], Server>('namespaceId', 'name'),
  server_host_status: c<[namespaceId: Id], unknown>('namespaceId'),
  server_storage: c<[namespaceId: Id], unknown>('namespaceId'),
  set_member_role: c<[namespaceId: Id, accountId: Id, role: string]>('namespaceId', 'accountId', 'role'),
  set_server_gated: c<[namespaceId: Id, gated: boolean], Server>('namespaceId', 'gated'),
  set_server_icon: c<[namespaceId: Id, filePath: string | null], Server>('namespaceId', 'filePath'),
  transfer_ownership: c<[namespaceId: Id, accountId: Id]>('namespaceId', 'accountId'),
  unbind_server_host: c<[namespaceId: Id], Server>('namespaceId'),
  // account backups
  read_account_backup: c<[filePath: string, passphrase: string], unknown>('filePath', 'passphrase'),
  restore_account_backup: c<[filePath: string, passphrase: string], unknown>('filePath', 'passphrase'),
  write_account_backup: c<[filePath: string, passphrase: string], unknown>('filePath', 'passphrase'),
  // friends and direct messages
  add_dm_reaction: c<[accountId: Id, messageId: Id, emoji: string]>('accountId', 'messageId', 'emoji'),
  add_friend: c<[code: string], Friend>('code'),
  add_friend_in_server: c<[namespaceId: Id, accountId: Id]>('namespaceId', 'accountId'),
  answer_friend_request: c<[allow: boolean], boolean>('allow'),
  delete_direct_message: c<[accountId: Id, messageId: Id, timestampMs: number]>('accountId', 'messageId', 'timestampMs'),
  discover_servers: c<[reach?: boolean], DiscoveredServer[]>('reach=false'),
  dm_call_channel: c<[accountId: Id], string | null>('accountId'),
  invite_friend: c<[namespaceId: Id, accountId: Id], Message>('namespaceId', 'accountId'),
  join_discovered_server: c<[namespaceId: Id], Server>('namespaceId'),
  list_direct_messages: c<[accountId: Id], Message[]>('accountId'),
  list_dm_reactions: c<[accountId: Id], MessageReactions[]>('accountId'),
  list_friends: c<[], Friend[]>(),
  remove_dm_reaction: c<[accountId: Id, messageId: Id, emoji: string]>('accountId', 'messageId', 'emoji'),
  remove_friend: c<[accountId: Id]>('accountId'),
  send_direct_message: c<[accountId: Id, text: string, clientId: Id | null], Message>('accountId', 'text', 'clientId'),
  server_is_shared: c<[namespaceId: Id], boolean>('namespaceId'),
  set_friends_of_friends: c<[allowed: boolean]>('allowed'),
  set_server_shared: c<[namespaceId: Id, shared: boolean], boolean>('namespaceId', 'shared'),
  // identity and profile
  create_master_key: c<[], unknown>(),
  export_master_phrase: c<[], string>(),
  get_avatar_data_url: c<[hash: string, fromNodeId?: Opt<Id>, mimeHint?: Opt<string>], string | null>('hash', 'fromNodeId?', 'mimeHint?'),
  get_identity: c<[], Identity>(),
  get_identity_ticket: c<[], string>(),
  get_status: c<[], string>(),
  import_master_phrase: c<[phrase: string, carryOver: boolean], unknown>('phrase', 'carryOver'),
  last_seen: c<[], Record<string, number> | null>(),
  set_avatar: c<[filePath: string], unknown>('filePath'),
  set_idle: c<[idle: boolean], string>('idle'),
  set_profile: c<[username: string, fullName: string | null], unknown>('username', 'fullName'),
  set_status: c<[status: string], string>('status'),
  system_idle_seconds: c<[], number | null>(),
  // pairing
  answer_pairing: c<[allow: boolean]>('allow'),
  get_pairing_progress: c<[], PairingProgress | null>(),
  redeem_pairing: c<[ticket: string, carryOver: boolean], RedeemAnswer>('ticket', 'carryOver'),
  set_pairing_lifetime: c<[minutes: number], number | null>('minutes'),
  start_pairing: c<[minutes?: Opt<number>], PairingOffer>('minutes?'),
  stop_pairing: c(),
  // published server names
  publish_server_name: c<[namespaceId: Id, name: string], string>('namespaceId', 'name'),
  server_public_name: c<[namespaceId: Id], string | null>('namespaceId'),
  unpublish_server_name: c<[namespaceId: Id]>('namespaceId'),
  // QR codes
  read_qr_frame: raw<[width: number, height: number, pixels: Uint8Array], string | null>('width', 'height', 'pixels'),
  read_qr_on_screen: c<[x: number, y: number, width: number, height: number], string | null>('x', 'y', 'width', 'height'),
  // audio
  list_audio_devices: c<[], unknown>(),
  machine_info: c<[], unknown>(),
  play_test_tone: c(),
  set_audio_devices: c<[input: string | null, output: string | null], Settings>('input', 'output'),
  set_audio_processing: c<[echoCancellation: boolean, noiseSuppression: boolean], Settings>('echoCancellation', 'noiseSuppression'),
  set_camera: c<[device: string | null, onJoin: boolean, mirror: boolean], Settings>('device', 'onJoin', 'mirror'),
  set_mic_gain: c<[gain: number], Settings>('gain'),
  set_video_check: c<[check: unknown], Settings>('check'),
  set_video_quality: c<[camera: string, screen: string, uploadMbps: number | null, screenFps?: Opt<'30' | '60' | 'auto'>], Settings>('camera', 'screen', 'uploadMbps', 'screenFps~'),
  set_voice_activation: c<[auto: boolean, sensitivity: number, threshold: number], Settings>('auto', 'sensitivity', 'threshold'),
  start_mic_test: c(),
  stop_mic_test: c(),
  // voice, calls and video
  current_voice_channel: c<[], VoiceChannelRef>(),
  get_peer_volumes: c<[], Record<string, number>>(),
  join_voice: c<[namespaceId: Id, channelId: Id, takeOver?: boolean], VoiceParticipant[]>('namespaceId', 'channelId', 'takeOver=false'),
  leave_voice: c(),
  list_live_channels: c<[namespaceId: Id], LiveChannel[]>('namespaceId'),
  list_voice_participants: c<[namespaceId: Id, channelId: Id], VoiceParticipant[]>('namespaceId', 'channelId'),
  prepare_camera_permission: c<[], unknown>(),
  refresh_peer_volumes: c(),
  remove_from_voice: c<[namespaceId: Id, channelId: Id, nodeId: Id]>('namespaceId', 'channelId', 'nodeId'),
  rename_live_channel: c<[name: string]>('name'),
  screen_share_on: c<[], boolean>(),
  send_video_chunk: c<[layer: number, keyframe: boolean, data: Uint8Array]>('layer', 'keyframe', 'data#'),
  set_peer_volume: c<[accountId: Id, volume: number], number>('accountId', 'volume'),
  set_voice_muted: c<[muted: boolean]>('muted'),
  start_live_channel: c<[namespaceId: Id, name?: Opt<string>], VoiceParticipant[]>('namespaceId', 'name?'),
  start_screen_share: c(),
  start_video: c(),
  stop_screen_share: c(),
  stop_video: c(),
  video_on: c<[], boolean>(),
} as const;
// END COMMANDS

export type CommandName = keyof typeof COMMANDS;

type PageCommands = {
  [K in CommandName as (typeof COMMANDS)[K] extends PageCommand<never, unknown> ? K : never]: (typeof COMMANDS)[K];
};
export type PageCommandName = keyof PageCommands;

/** `list_servers` → `listServers`. */
export type CamelCase<S extends string> = S extends `${infer Head}_${infer Tail}`
  ? `${Head}${Capitalize<CamelCase<Tail>>}`
  : S;

export function camelCase(name: string): string {
  return name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

export type ArgsOf<K extends PageCommandName> = PageCommands[K] extends PageCommand<infer A, unknown> ? A : never;
export type AnswerOf<K extends PageCommandName> = PageCommands[K] extends PageCommand<never, infer R> ? R : never;

export type Api = {
  [K in PageCommandName as CamelCase<K>]: (...args: ArgsOf<K>) => Promise<AnswerOf<K>>;
};
