// Events to the page: one function per event, each building the event's
// exact JSON payload once and sending it to every window. Sending never
// fails for the caller; the shell drops what it cannot deliver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/schema_dto.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::settings {
struct Settings;
}

namespace quor::events {

using platform::shell::Shell;
namespace dto = core::schema::dto;

// The five stages of joining a server, in order.
enum class JoinStage { kAsking, kDialling, kCarrier, kNegotiating, kSyncing };
enum class Status { kOnline, kAway, kBusy };
enum class VoiceRemoval { kRemoved, kMoved, kDropped };

void emit_join_progress(Shell& app, JoinStage stage);
void emit_direct_message(Shell& app, std::string_view account_id, const dto::MessageView& message);
void emit_friend_updated(Shell& app, const dto::FriendView& friend_view);
void emit_join_requested(Shell& app, std::string_view request_id, std::string_view server_name,
                         std::string_view account_id, std::string_view username, std::string_view device_name);
void emit_member_removed(Shell& app, std::string_view namespace_id, std::string_view member_id);
void emit_member_updated(Shell& app, std::string_view namespace_id, const dto::MemberView& member);
void emit_server_updated(Shell& app, const dto::ServerView& server);
void emit_channel_created(Shell& app, std::string_view namespace_id, const dto::ChannelView& channel);
void emit_message_deleted(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                          std::string_view message_id);
void emit_identity_changed(Shell& app);
void emit_message_received(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                           const dto::MessageView& message, bool backfill);
void emit_pairing_finished(Shell& app);
void emit_presence_changed(Shell& app, std::string_view namespace_id);
void emit_discovery_changed(Shell& app);
void emit_pairing_requested(Shell& app, std::string_view device_name, std::string_view code);
void emit_reactions_changed(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                            std::string_view message_id);
void emit_dm_message_deleted(Shell& app, std::string_view account_id, std::string_view message_id);
void emit_server_access_lost(Shell& app, std::string_view namespace_id);
void emit_dm_reactions_changed(Shell& app, std::string_view account_id);
void emit_join_request_finished(Shell& app, std::string_view request_id);
void emit_friend_request_finished(Shell& app);
void emit_peer_connectivity_changed(Shell& app, std::string_view namespace_id,
                                    std::span<const std::string> connected_peer_ids,
                                    std::span<const std::string> via_host_peer_ids);

// The events raised by the code that notices the change, with the same
// single encoding of each payload.
void emit_friend_requested(Shell& app, std::string_view account_id, std::string_view username,
                           std::string_view device_name);
void emit_friend_removed(Shell& app, std::string_view account_id);
void emit_blob_download_progress(Shell& app, std::string_view hash, std::uint64_t downloaded, std::uint64_t total);
void emit_blob_download_complete(Shell& app, std::string_view hash, std::string_view path);
void emit_blob_download_failed(Shell& app, std::string_view hash, std::string_view reason);
// `delivery_status_json` is the delivery record in its own JSON form.
void emit_delivery_changed(Shell& app, std::string delivery_status_json);
void emit_doc_synced(Shell& app, std::string_view namespace_id, std::string_view peer, std::uint64_t started_ms);
void emit_status_changed(Shell& app, Status status);
void emit_settings_changed(Shell& app, const settings::Settings& settings);
void emit_show_server(Shell& app, std::string_view namespace_id);
void emit_join_room(Shell& app, std::string_view namespace_id, std::string_view channel_id);
void emit_pairing_code(Shell& app, std::string_view code);
void emit_pairing_progress(Shell& app, std::string_view phase, std::string_view detail, std::uint32_t done,
                           std::uint32_t total);
void emit_voice_participants(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                             std::span<const dto::VoiceParticipant> participants);
void emit_voice_removed(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                        VoiceRemoval reason);
// Both ids none when the device is in no voice channel.
void emit_voice_state_changed(Shell& app, const std::optional<std::string>& namespace_id,
                              const std::optional<std::string>& channel_id, bool muted);
// `timestamp_ms` is the datagram's stamp; the page gets microseconds.
void emit_video_chunk(Shell& app, std::string_view node_id, std::uint8_t layer, bool keyframe,
                      std::int64_t timestamp_ms, ByteView data, std::uint32_t sequence);
void emit_audio_level(Shell& app, float level, float peak, float threshold, bool open);
// A mouse button ("Mouse3" to "Mouse5") pressed while the push-to-talk
// setting waits for one.
void emit_mouse_button_captured(Shell& app, std::string_view button);

}  // namespace quor::events
