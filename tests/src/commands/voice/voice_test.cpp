// The voice commands on one device: where the call is, muting, camera and
// screen flags, video chunks and their argument forms, room names.
#include "src/commands/voice/voice.h"

#include <gtest/gtest.h>

#include <string>

#include "core/schema.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::voice {
namespace {

// Puts the voice commands on a real state whose voice part serves the recording shell, so the
// events meant for the page can be counted.
class VoiceCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
    state->voice().serve(shell);
  }
  // Places the device in a call by writing it into the state, with no server involved and this
  // account as the room's starter. It emits no voice-state-changed event, which the counts below
  // rely on.
  void enter_call() { state->voice().set_call("ns-1", {"room-1", "Room", state->account_id()}); }
  std::size_t emitted(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [event, payload] : shell->emitted()) n += event == name;
    return n;
  }

  std::shared_ptr<p2p::state::AppState> state;
};

// Muting works outside a call and is remembered: the mute set while there is no call shows as true
// once the call begins.
TEST_F(VoiceCommands, TheCallAndItsMuteAreAnsweredAndAnnounced) {
  EXPECT_EQ(call("current_voice_channel"), "null");
  EXPECT_EQ(call("set_voice_muted", R"({"muted":true})"), "null");
  EXPECT_EQ(emitted("voice-state-changed"), 1u);
  EXPECT_EQ(call("current_voice_channel"), "null");
  enter_call();
  EXPECT_EQ(call("current_voice_channel"), R"(["ns-1","room-1",true])");
  EXPECT_EQ(call("set_voice_muted", R"({"muted":false})"), "null");
  EXPECT_EQ(call("current_voice_channel"), R"(["ns-1","room-1",false])");
  EXPECT_EQ(call("leave_voice"), "null");
  EXPECT_EQ(call("current_voice_channel"), "null");
  // Three announcements: the mute, the unmute and the leaving.
  EXPECT_EQ(emitted("voice-state-changed"), 3u);
  EXPECT_EQ(call("rename_live_channel", R"({"name":"Den"})"), "rejected: you are not in a live channel");
}

TEST_F(VoiceCommands, CameraAndScreenNeedACallAndEndWithIt) {
  EXPECT_EQ(call("video_on"), "false");
  EXPECT_EQ(call("start_video"), "rejected: there is no call to send video to");
  EXPECT_EQ(call("start_screen_share"), "rejected: there is no call to share a screen with");
  // Stopping a camera that is not running is no error, unlike starting one without a call.
  EXPECT_EQ(call("stop_video"), "null");
  enter_call();
  EXPECT_EQ(call("start_video"), "null");
  EXPECT_EQ(call("video_on"), "true");
  EXPECT_EQ(call("screen_share_on"), "false");
  EXPECT_EQ(call("start_screen_share"), "null");
  EXPECT_EQ(call("screen_share_on"), "true");
  EXPECT_EQ(call("stop_screen_share"), "null");
  EXPECT_EQ(call("screen_share_on"), "false");
  EXPECT_EQ(call("prepare_camera_permission"), "null");
  // The camera is still on at this point; leaving the call must turn it off without a stop_video.
  call("leave_voice");
  EXPECT_EQ(call("video_on"), "false");
}

TEST_F(VoiceCommands, VideoChunksAreCheckedBeforeTheyGo) {
  enter_call();
  call("start_screen_share");
  struct Row {
    std::string args;
    std::string answer;  // empty: a rejection by the argument reader
  };
  // 255 still fits in a byte, so it reaches the check that names the layer. 256 and -1 do not fit,
  // and 2.0 is not written as a whole number, so the argument reader stops them. The data must be
  // an array of byte values: 256 is too large, and Base64 text is not accepted.
  const std::vector<Row> rows = {
      {R"({"layer":2,"keyframe":true,"data":[1,2,3]})", "null"},
      {R"({"layer":0,"keyframe":true,"data":[1,2,3]})", "null"},  // the camera is off: nothing sent
      {R"({"layer":3,"keyframe":true,"data":[1]})", "rejected: there is no video layer 3"},
      {R"({"layer":255,"keyframe":false,"data":[]})", "rejected: there is no video layer 255"},
      {R"({"layer":256,"keyframe":true,"data":[1]})", ""},
      {R"({"layer":-1,"keyframe":true,"data":[1]})", ""},
      {R"({"layer":2.0,"keyframe":true,"data":[1]})", ""},
      {R"({"layer":2,"keyframe":1,"data":[1]})", ""},
      {R"({"layer":2,"keyframe":true,"data":[256]})", ""},
      {R"({"layer":2,"keyframe":true,"data":"AQID"})", ""},
  };
  for (const auto& row : rows) {
    const std::string answer = call("send_video_chunk", row.args);
    if (row.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("rejected: ")) << row.args << " -> " << answer;
      // Shows that the refusal came from the argument reader and not from the later check of the
      // layer's number.
      EXPECT_EQ(answer.find("video layer"), std::string::npos) << row.args;
    } else {
      EXPECT_EQ(answer, row.answer) << row.args;
    }
  }
}

TEST(RoomNames, AreTrimmedAndHeldTo48Characters) {
  EXPECT_EQ(clean_room_name(std::nullopt), "");
  EXPECT_EQ(clean_room_name("   "), "");
  EXPECT_EQ(clean_room_name("  Den \t"), "Den");
  // Each é takes two bytes in UTF-8, so this name is 96 bytes long yet has 48 characters. It
  // passes because the limit counts characters; one more letter makes 49 and fails.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 48; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(clean_room_name(accents), accents);
  EXPECT_EQ(clean_room_name(accents + "e").error().message(), "that name is too long — 48 characters at most");
}

TEST_F(VoiceCommands, ATooLongNameFailsBeforeTheServerIsLookedAt) {
  // No server called "nowhere" exists here, so an answer about the name shows that the name is
  // checked first.
  EXPECT_EQ(call("start_live_channel", R"({"namespaceId":"nowhere","name":")" + std::string(49, 'x') + R"("})"),
            "rejected: that name is too long — 48 characters at most");
  EXPECT_EQ(call("list_voice_participants", R"({"namespaceId":"std-0123456789abcdef0123456789abcdef","channelId":"c"})"),
            "rejected: not found: that server is not on this device");
}

// A fresh claim of `device` (of `account`) sitting in the live room `room`.
core::claim::Claim in_room(std::string account, std::string device, std::string room, std::string name) {
  // The account is written both as the claim's owner and as the room's starter, and the room's id
  // is used twice too, so these are copied and not moved.
  core::claim::Claim claim;
  claim.namespace_id = "ns-1";
  claim.account = account;
  claim.voice_channel = room;
  claim.live_channel = core::claim::LiveChannel{room, std::move(name), account};
  claim.issued_at = core::schema::now_millis();
  claim.device_cert.device = std::move(device);
  return claim;
}

TEST_F(VoiceCommands, ANewRoomTakesTheSmallestNumberNoDefaultNameCarries) {
  EXPECT_EQ(next_room_name(*state, "ns-1"), "Live channel 1");
  // The first four names count as 1, 2, 3 and 4 despite the sign, the leading zero and the extra
  // spaces. The next ones leave 5 free: wrong case, no space, a negative number, and 2 to the
  // 32nd, too large for 32 bits. With 7 taken as well, the answer is the first gap, 5, not 8.
  const char* names[] = {"Live channel 1",  "Live channel +2", "Live channel 03",        "Live channel  4 ",
                         "live channel 5",  "Live channel5",   "Live channel -5",        "Live channel 4294967296",
                         "Live channel 7"};
  int n = 0;
  for (const char* name : names) {
    const std::string i = std::to_string(n++);
    // Every name gets its own account, device and room, so that no claim takes the place of
    // another.
    state->remember_presence("ns-1", in_room("account-" + i, "device-" + i, "room-" + i, name));
  }
  EXPECT_EQ(next_room_name(*state, "ns-1"), "Live channel 5");
}

TEST_F(VoiceCommands, TheHostOfARoomIsItsStarterWhileInItElseTheSmallestAccount) {
  const std::string ours = state->account_id();
  state->remember_presence("ns-1", in_room("bbb", "device-b", "room-1", "Den"));
  state->remember_presence("ns-1", in_room("ccc", "device-c", "room-1", "Den"));
  // The starter ccc is in the room, so it stays host although bbb sorts before it.
  EXPECT_EQ(effective_host(*state, "ns-1", {"room-1", "Den", "ccc"}), "ccc");
  // The starter is not in the room, so the smallest account is chosen. This device's own account
  // takes part in that comparison, though no claim was recorded for it.
  EXPECT_EQ(effective_host(*state, "ns-1", {"room-1", "Den", "gone"}), std::min({ours, std::string("bbb")}));
  // Nobody is recorded in room-2, which leaves this device's own account as host.
  EXPECT_EQ(effective_host(*state, "ns-1", {"room-2", "Empty", "gone"}), ours);
}

}  // namespace
}  // namespace quor::commands::voice
