// The one list of the page's command names: the dispatcher routes by it and
// a test checks it against the page's own list.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quor::commands {

inline constexpr std::size_t kCommandCount = 164;
// Every name is 8 to 25 bytes; anything outside is refused before comparing.
inline constexpr std::size_t kShortestName = 8;
inline constexpr std::size_t kLongestName = 25;
// The shell's own commands (lib to windows) lead the table.
inline constexpr std::size_t kShellCommandCount = 35;

inline constexpr std::array<std::string_view, kCommandCount> kCommandNames{
    // shell: lib
    "app_focused",
    // shell: diagnostics
    "app_resumed", "connection_graph", "health_check", "log_status", "media_support", "open_log_folder",
    "platform", "read_log_tail", "set_trace_logging",
    // shell: settings
    "capture_mouse_button", "get_settings", "set_klipy_api_key", "set_layout", "set_overlay",
    "set_push_to_talk", "set_relay_url", "set_sync_host", "set_system_notifications",
    // shell: storage
    "clear_storage_before", "storage_usage",
    // shell: update
    "evaluate_update", "get_update_prefs", "install_update", "set_update_prefs",
    // shell: wallpaper
    "get_wallpaper", "set_wallpaper",
    // shell: windows
    "close_friends_window", "close_overlay_window", "open_channel_window", "open_chat_window",
    "open_friends_window", "open_overlay_window", "open_scan_lens", "show_servers",
    // invites
    "answer_join_request", "create_invite", "list_invites", "revoke_invite",
    // short invites
    "list_short_invites", "revoke_short_invite", "share_short_invite",
    // blobs and attachments
    "begin_attachment", "cancel_attachment", "download_blob", "download_direct_blob",
    "finish_attachment", "finish_direct_attachment", "get_blob_path", "push_attachment_chunk",
    "send_direct_file", "send_file", "send_gif",
    // channels
    "create_channel", "delete_channel", "list_channels",
    // messages
    "delete_message", "edit_message", "list_messages", "message_deliveries", "send_message",
    // reactions
    "add_reaction", "list_message_reactions", "list_reactions", "remove_reaction",
    // search
    "search_direct_messages", "search_messages",
    // servers
    "admit_account", "bind_server_host", "create_server", "delete_server", "join_server", "leave_server",
    "list_admissions", "list_connected_peers", "list_host_peers", "list_members", "list_servers",
    "remove_member", "rename_server", "server_host_status", "server_storage", "set_member_role",
    "set_server_gated", "set_server_icon", "transfer_ownership", "unbind_server_host",
    // account backups
    "read_account_backup", "restore_account_backup", "write_account_backup",
    // friends and direct messages
    "add_dm_reaction", "add_friend", "add_friend_in_server", "answer_friend_request",
    "delete_direct_message", "discover_servers", "dm_call_channel", "invite_friend",
    "join_discovered_server", "list_direct_messages", "list_dm_reactions", "list_friends",
    "remove_dm_reaction", "remove_friend", "send_direct_message", "server_is_shared",
    "set_friends_of_friends", "set_server_shared",
    // identity and profile
    "create_master_key", "export_master_phrase", "get_avatar_data_url", "get_identity",
    "get_identity_ticket", "get_status", "import_master_phrase", "last_seen", "set_avatar", "set_idle",
    "set_profile", "set_status", "system_idle_seconds",
    // pairing
    "answer_pairing", "get_pairing_progress", "redeem_pairing", "set_pairing_lifetime", "start_pairing",
    "stop_pairing",
    // published server names
    "publish_server_name", "server_public_name", "unpublish_server_name",
    // QR codes
    "read_qr_frame", "read_qr_on_screen",
    // audio
    "list_audio_devices", "machine_info", "play_test_tone", "set_audio_devices", "set_audio_processing",
    "set_camera", "set_mic_gain", "set_video_check", "set_video_quality", "set_voice_activation",
    "start_mic_test", "stop_mic_test",
    // voice, calls and video
    "current_voice_channel", "get_peer_volumes", "join_voice", "leave_voice", "list_live_channels",
    "list_voice_participants", "prepare_camera_permission", "refresh_peer_volumes", "remove_from_voice",
    "rename_live_channel", "screen_share_on", "send_video_chunk", "set_peer_volume", "set_voice_muted",
    "start_live_channel", "start_screen_share", "start_video", "stop_screen_share", "stop_video",
    "video_on",
};

// The index of `name` in kCommandNames: exact and case-sensitive, without
// allocating. None when it is not a command.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace quor::commands
