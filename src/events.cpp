#include "src/events.h"

#include <cstdint>
#include <utility>

#include "core/base64.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/shell/shell.h"
#include "src/settings.h"

namespace quor::events {
namespace {

namespace json = formats::json;

// Builds one compact JSON object, keys in the order they are added.
class Payload {
 public:
  Payload() { w_.begin_object(); }

  Payload& text(std::string_view key, std::string_view value) {
    w_.key(key);
    w_.string(value);
    return *this;
  }
  Payload& text_or_null(std::string_view key, const std::optional<std::string>& value) {
    w_.key(key);
    if (value) w_.string(*value);
    else w_.null();
    return *this;
  }
  Payload& flag(std::string_view key, bool value) {
    w_.key(key);
    w_.boolean(value);
    return *this;
  }
  template <class N>
  Payload& number(std::string_view key, N value) {
    w_.key(key);
    w_.number(value);
    return *this;
  }
  template <class T>
  Payload& record(std::string_view key, const T& value) {
    w_.key(key);
    json::Codec<T>::write(w_, value);
    return *this;
  }
  Payload& texts(std::string_view key, std::span<const std::string> values) {
    w_.key(key);
    w_.begin_array();
    for (const auto& v : values) w_.string(v);
    w_.end_array();
    return *this;
  }

  std::string done() {
    w_.end_object();
    return std::move(w_).take();
  }

 private:
  json::Writer w_;
};

std::string json_text(std::string_view value) {
  json::Writer w;
  w.string(value);
  return std::move(w).take();
}

// A peer's stamp can be anything; saturate rather than overflow.
std::int64_t microseconds(std::int64_t ms) {
  std::int64_t us;
  if (__builtin_mul_overflow(ms, std::int64_t{1000}, &us)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return us;
}

constexpr std::string_view kJoinStages[] = {"asking", "dialling", "carrier", "negotiating", "syncing"};
constexpr std::string_view kStatuses[] = {"online", "away", "busy"};
constexpr std::string_view kRemovals[] = {"removed", "moved", "dropped"};

}  // namespace

void emit_join_progress(Shell& app, JoinStage stage) {
  app.emit("join-progress", Payload().text("stage", kJoinStages[static_cast<int>(stage)]).done());
}

void emit_direct_message(Shell& app, std::string_view account_id, const dto::MessageView& message) {
  app.emit("direct-message", Payload().text("accountId", account_id).record("message", message).done());
}

void emit_friend_updated(Shell& app, const dto::FriendView& friend_view) {
  app.emit("friend-updated", Payload().record("friend", friend_view).done());
}

void emit_join_requested(Shell& app, std::string_view request_id, std::string_view server_name,
                         std::string_view account_id, std::string_view username, std::string_view device_name) {
  app.emit("join-requested", Payload()
                                 .text("requestId", request_id)
                                 .text("serverName", server_name)
                                 .text("accountId", account_id)
                                 .text("username", username)
                                 .text("deviceName", device_name)
                                 .done());
}

void emit_member_removed(Shell& app, std::string_view namespace_id, std::string_view member_id) {
  app.emit("member-removed", Payload().text("namespaceId", namespace_id).text("memberId", member_id).done());
}

void emit_member_updated(Shell& app, std::string_view namespace_id, const dto::MemberView& member) {
  app.emit("member-updated", Payload().text("namespaceId", namespace_id).record("member", member).done());
}

void emit_server_updated(Shell& app, const dto::ServerView& server) {
  app.emit("server-updated", Payload().record("server", server).done());
}

void emit_channel_created(Shell& app, std::string_view namespace_id, const dto::ChannelView& channel) {
  app.emit("channel-created", Payload().text("namespaceId", namespace_id).record("channel", channel).done());
}

void emit_message_deleted(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                          std::string_view message_id) {
  app.emit("message-deleted", Payload()
                                  .text("namespaceId", namespace_id)
                                  .text("channelId", channel_id)
                                  .text("messageId", message_id)
                                  .done());
}

void emit_identity_changed(Shell& app) { app.emit("identity-changed", "null"); }

void emit_message_received(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                           const dto::MessageView& message, bool backfill) {
  Payload p;
  p.text("namespaceId", namespace_id).text("channelId", channel_id).record("message", message);
  if (backfill) p.flag("backfill", true);  // the one key left out when false
  app.emit("message-received", std::move(p).done());
}

void emit_pairing_finished(Shell& app) { app.emit("pairing-finished", "null"); }

void emit_presence_changed(Shell& app, std::string_view namespace_id) {
  app.emit("presence-changed", json_text(namespace_id));
}

void emit_discovery_changed(Shell& app) { app.emit("discovery-changed", "null"); }

void emit_pairing_requested(Shell& app, std::string_view device_name, std::string_view code) {
  app.emit("pairing-requested", Payload().text("deviceName", device_name).text("code", code).done());
}

void emit_reactions_changed(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                            std::string_view message_id) {
  app.emit("reactions-changed", Payload()
                                    .text("namespaceId", namespace_id)
                                    .text("channelId", channel_id)
                                    .text("messageId", message_id)
                                    .done());
}

void emit_dm_message_deleted(Shell& app, std::string_view account_id, std::string_view message_id) {
  app.emit("dm-message-deleted", Payload().text("accountId", account_id).text("messageId", message_id).done());
}

void emit_server_access_lost(Shell& app, std::string_view namespace_id) {
  app.emit("server-access-lost", Payload().text("namespaceId", namespace_id).done());
}

void emit_dm_reactions_changed(Shell& app, std::string_view account_id) {
  app.emit("dm-reactions-changed", Payload().text("accountId", account_id).done());
}

void emit_join_request_finished(Shell& app, std::string_view request_id) {
  app.emit("join-request-finished", json_text(request_id));
}

void emit_friend_request_finished(Shell& app) { app.emit("friend-request-finished", "null"); }

void emit_peer_connectivity_changed(Shell& app, std::string_view namespace_id,
                                    std::span<const std::string> connected_peer_ids,
                                    std::span<const std::string> via_host_peer_ids) {
  // Sent again every few seconds whether or not anything changed: a page
  // holding this very report is not woken by it again.
  app.emit_current("peer-connectivity-changed", namespace_id,
                   Payload()
                       .text("namespaceId", namespace_id)
                       .texts("connectedPeerIds", connected_peer_ids)
                       .texts("viaHostPeerIds", via_host_peer_ids)
                       .done());
}

void emit_friend_requested(Shell& app, std::string_view account_id, std::string_view username,
                           std::string_view device_name) {
  app.emit("friend-requested", Payload()
                                   .text("accountId", account_id)
                                   .text("username", username)
                                   .text("deviceName", device_name)
                                   .done());
}

void emit_friend_removed(Shell& app, std::string_view account_id) {
  app.emit("friend-removed", Payload().text("accountId", account_id).done());
}

void emit_blob_download_progress(Shell& app, std::string_view hash, std::uint64_t downloaded, std::uint64_t total) {
  app.emit("blob-download-progress",
           Payload().text("hash", hash).number("downloaded", downloaded).number("total", total).done());
}

void emit_blob_download_complete(Shell& app, std::string_view hash, std::string_view path) {
  app.emit("blob-download-complete", Payload().text("hash", hash).text("path", path).done());
}

void emit_blob_download_failed(Shell& app, std::string_view hash, std::string_view reason) {
  app.emit("blob-download-failed", Payload().text("hash", hash).text("reason", reason).done());
}

void emit_delivery_changed(Shell& app, std::string delivery_status_json) {
  app.emit("delivery-changed", std::move(delivery_status_json));
}

void emit_doc_synced(Shell& app, std::string_view namespace_id, std::string_view peer, std::uint64_t started_ms) {
  app.emit("doc-synced",
           Payload().text("namespaceId", namespace_id).text("peer", peer).number("startedMs", started_ms).done());
}

void emit_status_changed(Shell& app, Status status) {
  app.emit("status-changed", Payload().text("status", kStatuses[static_cast<int>(status)]).done());
}

void emit_settings_changed(Shell& app, const settings::Settings& settings) {
  app.emit("settings-changed", settings::encode_compact(settings));
}

void emit_show_server(Shell& app, std::string_view namespace_id) { app.emit("show-server", json_text(namespace_id)); }

void emit_join_room(Shell& app, std::string_view namespace_id, std::string_view channel_id) {
  app.emit("join-room", Payload().text("namespaceId", namespace_id).text("channelId", channel_id).done());
}

void emit_pairing_code(Shell& app, std::string_view code) { app.emit("pairing-code", json_text(code)); }

void emit_pairing_progress(Shell& app, std::string_view phase, std::string_view detail, std::uint32_t done,
                           std::uint32_t total) {
  app.emit("pairing-progress", Payload()
                                   .text("phase", phase)
                                   .text("detail", detail)
                                   .number("done", std::uint64_t{done})
                                   .number("total", std::uint64_t{total})
                                   .done());
}

void emit_voice_participants(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                             std::span<const dto::VoiceParticipant> participants) {
  app.emit("voice-participants",
           Payload()
               .text("namespaceId", namespace_id)
               .text("channelId", channel_id)
               .record("participants", std::vector<dto::VoiceParticipant>(participants.begin(), participants.end()))
               .done());
}

void emit_voice_removed(Shell& app, std::string_view namespace_id, std::string_view channel_id,
                        VoiceRemoval reason) {
  app.emit("voice-removed", Payload()
                                .text("namespaceId", namespace_id)
                                .text("channelId", channel_id)
                                .text("reason", kRemovals[static_cast<int>(reason)])
                                .done());
}

void emit_voice_state_changed(Shell& app, const std::optional<std::string>& namespace_id,
                              const std::optional<std::string>& channel_id, bool muted) {
  app.emit("voice-state-changed", Payload()
                                      .text_or_null("namespaceId", namespace_id)
                                      .text_or_null("channelId", channel_id)
                                      .flag("muted", muted)
                                      .done());
}

void emit_video_chunk(Shell& app, std::string_view node_id, std::uint8_t layer, bool keyframe,
                      std::int64_t timestamp_ms, ByteView data, std::uint32_t sequence) {
  app.emit("video-chunk", Payload()
                              .text("nodeId", node_id)
                              .number("layer", std::uint64_t{layer})
                              .flag("keyframe", keyframe)
                              .number("timestamp", microseconds(timestamp_ms))
                              .text("data", core::base64_encode(data))
                              .number("sequence", std::uint64_t{sequence})
                              .done());
}

void emit_audio_level(Shell& app, float level, float peak, float threshold, bool open) {
  // The writer turns a value that is not finite into null.
  app.emit("audio-level", Payload()
                              .number("level", level)
                              .number("peak", peak)
                              .number("threshold", threshold)
                              .flag("open", open)
                              .done());
}

void emit_mouse_button_captured(Shell& app, std::string_view button) {
  app.emit("mouse-button-captured", Payload().text("button", button).done());
}

}  // namespace quor::events
