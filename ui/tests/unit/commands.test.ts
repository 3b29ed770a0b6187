import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { api, commandArgs, listenAll } from '../../src/shell/api';
import { COMMANDS, camelCase } from '../../src/shell/commands';
import { installFakeBridge } from '../support/fake-bridge.js';

// The dispatcher's names, group by group, written out independently of the
// table so that a slip in either shows up here.
const DISPATCHER: Record<string, string[]> = {
  shell: [
    'app_focused', 'app_resumed', 'connection_graph', 'health_check', 'log_status', 'media_support',
    'open_log_folder', 'platform', 'read_log_tail', 'set_trace_logging', 'capture_mouse_button', 'get_settings',
    'set_klipy_api_key', 'set_layout', 'set_overlay', 'set_push_to_talk', 'set_relay_url', 'set_sync_host',
    'set_system_notifications', 'clear_storage_before', 'storage_usage', 'evaluate_update', 'get_update_prefs',
    'install_update', 'set_update_prefs', 'get_wallpaper', 'set_wallpaper', 'close_friends_window',
    'close_overlay_window', 'open_channel_window', 'open_chat_window', 'open_friends_window',
    'open_overlay_window', 'open_scan_lens', 'show_servers',
  ],
  invites: [
    'answer_join_request', 'create_invite', 'list_invites', 'revoke_invite', 'list_short_invites',
    'revoke_short_invite', 'share_short_invite',
  ],
  messages: [
    'begin_attachment', 'cancel_attachment', 'download_blob', 'download_direct_blob', 'finish_attachment',
    'finish_direct_attachment', 'get_blob_path', 'push_attachment_chunk', 'send_direct_file', 'send_file',
    'send_gif', 'create_channel', 'delete_channel', 'list_channels', 'delete_message', 'edit_message',
    'list_messages', 'message_deliveries', 'send_message', 'add_reaction', 'list_message_reactions',
    'list_reactions', 'remove_reaction', 'search_direct_messages', 'search_messages',
  ],
  servers: [
    'admit_account', 'bind_server_host', 'create_server', 'delete_server', 'join_server', 'leave_server',
    'list_admissions', 'list_connected_peers', 'list_host_peers', 'list_members', 'list_servers', 'remove_member',
    'rename_server', 'server_host_status', 'server_storage', 'set_member_role', 'set_server_gated',
    'set_server_icon', 'transfer_ownership', 'unbind_server_host',
  ],
  friends: [
    'read_account_backup', 'restore_account_backup', 'write_account_backup', 'add_dm_reaction', 'add_friend',
    'add_friend_in_server', 'answer_friend_request', 'delete_direct_message', 'discover_servers',
    'dm_call_channel', 'invite_friend', 'join_discovered_server', 'list_direct_messages', 'list_dm_reactions',
    'list_friends', 'remove_dm_reaction', 'remove_friend', 'send_direct_message', 'server_is_shared',
    'set_friends_of_friends', 'set_server_shared', 'create_master_key', 'export_master_phrase',
    'get_avatar_data_url', 'get_identity', 'get_identity_ticket', 'get_status', 'import_master_phrase',
    'last_seen', 'set_avatar', 'set_idle', 'set_profile', 'set_status', 'system_idle_seconds', 'answer_pairing',
    'get_pairing_progress', 'redeem_pairing', 'set_pairing_lifetime', 'start_pairing', 'stop_pairing',
    'publish_server_name', 'server_public_name', 'unpublish_server_name', 'read_qr_frame', 'read_qr_on_screen',
  ],
  voice: [
    'list_audio_devices', 'machine_info', 'play_test_tone', 'set_audio_devices', 'set_audio_processing',
    'set_camera', 'set_mic_gain', 'set_video_check', 'set_video_quality', 'set_voice_activation',
    'start_mic_test', 'stop_mic_test', 'current_voice_channel', 'get_peer_volumes', 'join_voice', 'leave_voice',
    'list_live_channels', 'list_voice_participants', 'prepare_camera_permission', 'refresh_peer_volumes',
    'remove_from_voice', 'rename_live_channel', 'screen_share_on', 'send_video_chunk', 'set_peer_volume',
    'set_voice_muted', 'start_live_channel', 'start_screen_share', 'start_video', 'stop_screen_share',
    'stop_video', 'video_on',
  ],
};

const NO_METHOD = ['open_overlay_window', 'close_overlay_window'];

describe('command table', () => {
  test('holds exactly the dispatcher names', () => {
    expect(Object.values(DISPATCHER).map((g) => g.length)).toEqual([35, 7, 25, 20, 45, 32]);
    const expected = Object.values(DISPATCHER).flat().sort();
    expect(new Set(expected).size).toBe(164);
    expect(Object.keys(COMMANDS).sort()).toEqual(expected);
  });

  test('names fit the dispatcher matching window', () => {
    for (const name of Object.keys(COMMANDS)) {
      expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
      expect(name.length).toBeGreaterThanOrEqual(8);
      expect(name.length).toBeLessThanOrEqual(25);
    }
  });

  test('api has one camelCase method per page command and none for the overlay pair', () => {
    const methods = Object.keys(api).sort();
    expect(methods).toHaveLength(162);
    const wanted = Object.keys(COMMANDS)
      .filter((name) => !NO_METHOD.includes(name))
      .map(camelCase)
      .sort();
    expect(methods).toEqual(wanted);
    expect(methods).toContain('getAvatarDataUrl');
    expect(methods).toContain('setKlipyApiKey');
    expect(methods).not.toContain('openOverlayWindow');
  });
});

describe('argument objects', () => {
  test.each([
    ['required keys in order', ['namespaceId', 'name'], ['ns', 'Lobby'], { namespaceId: 'ns', name: 'Lobby' }],
    ['optional left out becomes null', ['hash', 'fromNodeId?', 'mimeHint?'], ['h'], { hash: 'h', fromNodeId: null, mimeHint: null }],
    ['optional given is kept', ['hash', 'fromNodeId?'], ['h', 'n1'], { hash: 'h', fromNodeId: 'n1' }],
    ['omitted key stays out', ['name', 'instance~'], ['x'], { name: 'x' }],
    ['omitted key given', ['name', 'instance~'], ['x', 'https://a'], { name: 'x', instance: 'https://a' }],
    ['default true', ['private=true'], [], { private: true }],
    ['default overridden by false', ['private=true'], [false], { private: false }],
    ['empty list is null', ['mentions[]'], [[]], { mentions: null }],
    ['bytes become numbers', ['data#'], [new Uint8Array([0, 7, 255])], { data: [0, 7, 255] }],
  ])('%s', (_, params, values, expected) => {
    expect(commandArgs(params, values)).toEqual(expected);
  });
});

describe('api over the bridge', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    fake = installFakeBridge({
      answers: {
        send_message: (args: any) => ({ id: args.clientId ?? 'm1', text: args.text }),
        create_server: { namespaceId: 'ns' },
        create_channel: { id: 'c' },
        join_voice: [],
        read_qr_frame: 'text in the code',
        send_video_chunk: null,
        list_servers: { error: 'not found: servers' },
      },
    });
  });
  afterEach(() => fake.reset());

  test('send_message sends an empty mentions list as null and answers the record', async () => {
    const message = await api.sendMessage('ns', 'ch', 'hi', undefined, 'abcd', []);
    expect(message).toEqual({ id: 'abcd', text: 'hi' });
    expect(fake.calls[0]).toEqual({
      cmd: 'send_message',
      args: { namespaceId: 'ns', channelId: 'ch', text: 'hi', replyTo: null, clientId: 'abcd', mentions: null },
    });
  });

  test('create_server without an instance sends only the name', async () => {
    await api.createServer('Home');
    expect(fake.calls[0].args).toEqual({ name: 'Home' });
    expect(Object.keys(fake.calls[0].args as object)).toEqual(['name']);
  });

  test('create_channel with a name and kind sends private and shareHistory as true', async () => {
    await api.createChannel('ns', 'general', 'text');
    expect(fake.calls[0].args).toEqual({ namespaceId: 'ns', name: 'general', kind: 'text', private: true, shareHistory: true });
  });

  test('join_voice defaults takeOver to false', async () => {
    await api.joinVoice('ns', 'ch');
    expect(fake.calls[0].args).toEqual({ namespaceId: 'ns', channelId: 'ch', takeOver: false });
  });

  test('read_qr_frame sends the raw pixels with size headers', async () => {
    const pixels = new Uint8Array([1, 2, 3, 4]);
    await expect(api.readQrFrame(2, 1, pixels)).resolves.toBe('text in the code');
    expect(fake.calls[0]).toEqual({ cmd: 'read_qr_frame', args: pixels, headers: { 'x-width': '2', 'x-height': '1' } });
  });

  test('a failed command rejects with the native error text', async () => {
    await expect(api.listServers()).rejects.toBe('not found: servers');
  });

  test('listenAll subscribes every handler given and ends them together', () => {
    const seen: unknown[] = [];
    const stop = listenAll({ 'status-changed': (p: unknown) => seen.push(p), 'doc-synced': null });
    expect(fake.listenerCount('status-changed')).toBe(1);
    expect(fake.listenerCount('doc-synced')).toBe(0);
    fake.fire('status-changed', { status: 'away' });
    stop();
    fake.fire('status-changed', { status: 'busy' });
    expect(seen).toEqual([{ status: 'away' }]);
  });
});
