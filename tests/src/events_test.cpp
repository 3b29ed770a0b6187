/*
 * Pins the name and exact JSON text of the events sent to the window. Each emit function runs
 * against a RecordingShell, which keeps what was sent as pairs of name and payload, and raised()
 * hands back the single pair for comparison. A change in key order, spacing or number format
 * therefore fails here. Two further tests cover the settings record and sending while no window is
 * open.
 */
#include "src/events.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/shell/recording.h"
#include "src/settings.h"

namespace quor::events {
namespace {

using platform::shell::RecordingShell;

struct Case {
  std::function<void(Shell&)> raise;
  std::string event;
  std::string payload;
};

// Gives each call a shell of its own, so no earlier event can mix in. For a count other than one
// it returns a name such as "<0 events>", which fails the comparison with a readable count and
// avoids indexing an empty list.
std::pair<std::string, std::string> raised(const std::function<void(Shell&)>& raise) {
  auto shell = std::make_shared<RecordingShell>();
  raise(*shell);
  auto sent = shell->emitted();
  if (sent.size() != 1) return {"<" + std::to_string(sent.size()) + " events>", ""};
  return sent[0];
}

// The quotes in the text make the payload depend on JSON escaping; fields not set here keep their
// defaults.
dto::MessageView sample_message() {
  dto::MessageView m;
  m.id = "m1";
  m.channel_id = "c1";
  m.author_node_id = "n1";
  m.timestamp_ms = 1700000000000;
  m.text = "hi \"there\"";
  return m;
}

TEST(Events, PayloadsByteForByte) {
  // Nested records come from the JSON writer itself, so the cases below pin only the object around
  // them, not the layout of a message or participant.
  const std::string message = formats::json::write(sample_message());
  dto::VoiceParticipant speaker;
  speaker.node_id = "n2";
  speaker.speaking = true;
  const std::string participant = formats::json::write(speaker);
  std::vector<std::string> connected{"p1", "p2"}, via;
  // In base64 these three bytes become "+/8A": the six-bit groups are 62, 63, 60 and 0. The first
  // two differ between the standard and the URL alphabet, so the case tells them apart, and three
  // bytes need no padding.
  const std::uint8_t bytes[] = {0xfb, 0xff, 0x00};

  // The backfill key appears only when true, whereas absent voice ids are written as null and
  // empty lists as []. Integers keep all their digits even at the top of 64 bits. Video timestamps
  // are multiplied by 1000, so -5 gives -5000, and INT64_MAX / 10 stops at the largest value
  // instead of wrapping. NaN has no JSON form and becomes null, and 0.1f is written in its short
  // form.
  std::vector<Case> cases{
      {[](Shell& s) { emit_join_progress(s, JoinStage::kNegotiating); }, "join-progress", R"({"stage":"negotiating"})"},
      {[&](Shell& s) { emit_direct_message(s, "acc", sample_message()); }, "direct-message",
       R"({"accountId":"acc","message":)" + message + "}"},
      {[](Shell& s) { emit_join_requested(s, "r1", "Home", "a1", "ann", "laptop"); }, "join-requested",
       R"({"requestId":"r1","serverName":"Home","accountId":"a1","username":"ann","deviceName":"laptop"})"},
      {[](Shell& s) { emit_member_removed(s, "ns", "m"); }, "member-removed", R"({"namespaceId":"ns","memberId":"m"})"},
      {[](Shell& s) { emit_message_deleted(s, "ns", "c", "m"); }, "message-deleted",
       R"({"namespaceId":"ns","channelId":"c","messageId":"m"})"},
      {[](Shell& s) { emit_identity_changed(s); }, "identity-changed", "null"},
      {[&](Shell& s) { emit_message_received(s, "ns", "c", sample_message(), false); }, "message-received",
       R"({"namespaceId":"ns","channelId":"c","message":)" + message + "}"},
      {[&](Shell& s) { emit_message_received(s, "ns", "c", sample_message(), true); }, "message-received",
       R"({"namespaceId":"ns","channelId":"c","message":)" + message + R"(,"backfill":true})"},
      {[](Shell& s) { emit_presence_changed(s, "ns\n1"); }, "presence-changed", R"("ns\n1")"},
      {[](Shell& s) { emit_join_request_finished(s, "r1"); }, "join-request-finished", R"("r1")"},
      {[](Shell& s) { emit_friend_request_finished(s); }, "friend-request-finished", "null"},
      {[&](Shell& s) { emit_peer_connectivity_changed(s, "ns", connected, via); }, "peer-connectivity-changed",
       R"({"namespaceId":"ns","connectedPeerIds":["p1","p2"],"viaHostPeerIds":[]})"},
      {[](Shell& s) { emit_blob_download_progress(s, "h", 18446744073709551615u, 7); }, "blob-download-progress",
       R"({"hash":"h","downloaded":18446744073709551615,"total":7})"},
      {[](Shell& s) { emit_doc_synced(s, "ns", "peer", 1700000000123); }, "doc-synced",
       R"({"namespaceId":"ns","peer":"peer","startedMs":1700000000123})"},
      {[](Shell& s) { emit_status_changed(s, Status::kBusy); }, "status-changed", R"({"status":"busy"})"},
      {[](Shell& s) { emit_pairing_progress(s, "keys", "", 4294967295u, 9); }, "pairing-progress",
       R"({"phase":"keys","detail":"","done":4294967295,"total":9})"},
      {[&](Shell& s) { emit_voice_participants(s, "ns", "c", std::span(&speaker, 1)); }, "voice-participants",
       R"({"namespaceId":"ns","channelId":"c","participants":[)" + participant + "]}"},
      {[](Shell& s) { emit_voice_removed(s, "ns", "c", VoiceRemoval::kMoved); }, "voice-removed",
       R"({"namespaceId":"ns","channelId":"c","reason":"moved"})"},
      {[](Shell& s) { emit_voice_state_changed(s, std::nullopt, std::nullopt, true); }, "voice-state-changed",
       R"({"namespaceId":null,"channelId":null,"muted":true})"},
      {[&](Shell& s) { emit_video_chunk(s, "n", 2, true, -5, bytes, 4000000000u); }, "video-chunk",
       R"({"nodeId":"n","layer":2,"keyframe":true,"timestamp":-5000,"data":"+/8A","sequence":4000000000})"},
      {[&](Shell& s) { emit_video_chunk(s, "n", 0, false, INT64_MAX / 10, {}, 0); }, "video-chunk",
       R"({"nodeId":"n","layer":0,"keyframe":false,"timestamp":9223372036854775807,"data":"","sequence":0})"},
      {[](Shell& s) { emit_audio_level(s, 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.02f, false); },
       "audio-level", R"({"level":0.1,"peak":null,"threshold":0.02,"open":false})"},
      {[](Shell& s) { emit_mouse_button_captured(s, "Mouse4"); }, "mouse-button-captured", R"({"button":"Mouse4"})"},
      {[](Shell& s) { emit_join_room(s, "ns", "c"); }, "join-room", R"({"namespaceId":"ns","channelId":"c"})"},
      {[](Shell& s) { emit_show_server(s, "ns"); }, "show-server", R"("ns")"},
  };
  // The lambdas that capture by reference read speaker, connected, via and bytes only now, so
  // those locals must live until this loop ends.
  for (const Case& c : cases) {
    auto [event, payload] = raised(c.raise);
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(payload, c.payload) << c.event;
  }
}

TEST(Events, SettingsChangedCarriesTheWholeRecordCompact) {
  settings::Settings s;
  s.layout = settings::Layout::kLindove;
  auto [event, payload] = raised([&](Shell& shell) { emit_settings_changed(shell, s); });
  EXPECT_EQ(event, "settings-changed");
  // Equality with encode_compact fixes the form of the text; decoding it again shows that the
  // record comes back equal.
  EXPECT_EQ(payload, settings::encode_compact(s));
  EXPECT_EQ(*settings::decode(payload), s);
}

TEST(Events, SendingWithNoWindowOpenDoesNothingVisible) {
  auto shell = std::make_shared<RecordingShell>();
  ASSERT_TRUE(shell->windows().empty());
  emit_discovery_changed(*shell);  // must neither throw nor fail
  // The recording shell counts the event although no window could receive it, which shows that the
  // send was really made.
  EXPECT_EQ(shell->emitted().size(), 1u);
}

}  // namespace
}  // namespace quor::events
