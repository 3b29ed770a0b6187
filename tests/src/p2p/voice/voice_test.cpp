// The voice service between real nodes on loopback: connections and the
// duplicate rule, control frames and their limits from a scripted peer,
// speech and video between three devices in a room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/schema.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/presence.h"
#include "src/p2p/voice/control.h"
#include "src/p2p/voice/peer.h"
#include "tests/src/p2p/voice/scripted_peer.h"
#include "tests/src/p2p/voice/voice_fixture.h"
#include "tests/support/commands/answer.h"
#include "tests/support/audio/speech.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using p2p::testing::Peer;
using quor::testing::audio::BufferHost;
using testing::open_script;
using testing::Scripted;
using testing::VoiceTest;

// Renders the first four bytes as lower-case hex pairs with a space after each one, the last
// included, which is why the expected strings end in a space. It indexes without looking at the
// size, so the caller must pass a frame of at least four bytes.
std::string hex_prefix(const Bytes& framed) {
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) out += fmt::format("{:02x} ", framed[i]);
  return out;
}

// A control frame is a four-byte length, least significant byte first, followed by the body. The
// length counts the body alone and not its own four bytes. The sizes are written out as numbers,
// so a change to a field name or to the encoding of an empty field fails here.
TEST(VoiceControlFrames, TravelAsTheirLengthThenTheirBody) {
  struct Row {
    Control frame;
    std::string prefix;
    std::size_t body;
  };
  // The prefix and the body size say the same thing twice: 0x35 is 3 * 16 + 5 = 53, and 0x69 is 6
  // * 16 + 9 = 105. A row whose frame changes needs both updated.
  const std::vector<Row> rows = {
      {Removed{"n1", "c1"}, "35 00 00 00 ", 53},
      // A device in no call, unmuted, sending nothing.
      {state_frame(Voice::CallState{}, std::nullopt, Sending{}), "69 00 00 00 ", 105},
  };
  for (const auto& row : rows) {
    auto framed = frame_control(row.frame);
    ASSERT_TRUE(framed);
    EXPECT_EQ(hex_prefix(*framed), row.prefix);
    // With the prefix counted, the two frames are 57 and 109 bytes long.
    EXPECT_EQ(framed->size(), 4 + row.body);
  }
}

// The second argument of state_frame is the namespace the peer was told of, or nothing. The call's
// namespace and channel go into the frame when that equals the call's own namespace, and are
// blanked when it differs or is absent.
TEST(VoiceStateFrames, OnlyAPeerToldOfOurNamespaceHearsWhereWeAre) {
  Voice::CallState call{.namespace_id = "ns", .channel_id = "room", .room = std::nullopt, .muted = true};
  const Sending sending{true, false};
  EXPECT_EQ(state_frame(call, "ns", sending), (State{"ns", "room", true, sending}));
  // Blanking covers the place and nothing else: the namespace becomes an empty string and the
  // channel is absent, while the mute flag and what is being sent still go out as they are.
  EXPECT_EQ(state_frame(call, "other", sending), (State{"", std::nullopt, true, sending}));
  EXPECT_EQ(state_frame(call, std::nullopt, sending), (State{"", std::nullopt, true, sending}));
}

// Both devices are put in the room with set_call before they connect, so the lists can fill from
// the state they exchange over the connection. The test then follows one connection through a
// second dial, a mute and a leave.
TEST_F(VoiceTest, TwoDevicesInOneRoomListEachOtherUntilOneLeaves) {
  start_voice(a);
  start_voice(b);
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", a.account()};
  voice(a).set_call(ns, room);
  voice(b).set_call(ns, room);
  // A alone dials. B takes the same connection from its accepting side, and both lists must fill
  // from it.
  ASSERT_TRUE(rt.block_on(voice(a).dial(b.node.node_id(), ns)));
  EXPECT_TRUE(eventually([&] {
    return lists(a, ns, room.id, {node_text(a), node_text(b)}) && lists(b, ns, room.id, {node_text(a), node_text(b)});
  }));
  // Ourselves with camera and screen always; a peer with them once it said.
  const auto seen = voice(a).participants(ns, room.id);
  // By now both devices are in A's list, so the loop covers A's own entry and the one built from
  // what B sent. A missing camera value would mean that B's state had not been taken in.
  for (const auto& p : seen) {
    EXPECT_TRUE(p.camera.has_value()) << p.node_id;
    EXPECT_FALSE(p.speaking) << p.node_id;
  }
  // Dialling a peer already connected connects nothing more.
  ASSERT_TRUE(rt.block_on(voice(a).dial(b.node.node_id(), ns)));
  // The second dial reports success although it adds nothing, so callers need not ask first
  // whether a peer is connected.
  EXPECT_EQ(voice(a).connected_peers().size(), 1u);

  voice(b).set_muted(true);
  EXPECT_TRUE(eventually([&] {
    auto list = voice(a).participants(ns, room.id);
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.node_id == node_text(b) && p.muted; });
  }));

  // Leaving is heard by the other side as a state frame and not as a closed connection, so A drops
  // B from the room while still counting it as connected.
  voice(b).leave();
  EXPECT_TRUE(eventually([&] { return lists(a, ns, room.id, {node_text(a)}); }));
  // The connection stays; B is known as in no call.
  EXPECT_EQ(voice(a).connected_peers().size(), 1u);
  // The last event on B's own page names no namespace and no channel and has an empty list, which
  // is how the page learns that there is no call to show.
  EXPECT_EQ(b.emitted("voice-participants").back(), R"({"namespaceId":"","channelId":"","participants":[]})");
  // The mute set above ends with the call: a device that leaves muted is unmuted afterwards.
  EXPECT_FALSE(voice(b).current().muted);
}

// B's claim to be in the room arrived while A had no connection to B (or
// the connection dropped since): A's next presence heartbeat dials B.
TEST_F(VoiceTest, ACallMemberWithoutAConnectionIsDialledAtThePresenceHeartbeat) {
  start_voice(a);
  start_voice(b);
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", a.account()};
  voice(a).set_call(ns, room);
  voice(b).set_call(ns, room);
  // The claim is put straight into A's state, as if a presence message had brought it earlier.
  // Both channel fields name the room A is in, and the device in the certificate is B's node id,
  // which is the one to be dialled.
  core::claim::Claim claim;
  claim.namespace_id = ns;
  claim.account = b.account();
  claim.voice_channel = room.id;
  claim.live_channel = room;
  claim.issued_at = core::schema::now_millis();
  claim.device_cert.device = node_text(b);
  a.state->remember_presence(ns, claim);
  // Remembering a claim dials nobody by itself. Without this check, a connection made at this
  // point would pass for the heartbeat's work below.
  ASSERT_TRUE(voice(a).connected_peers().empty());
  presence::Timers timers;
  // A short heartbeat keeps the wait down; the dial is expected at a beat and not when the loop is
  // spawned with its empty peer list.
  timers.heartbeat = 100ms;
  ASSERT_TRUE(presence::spawn(*a.shell, a.node, ns, {}, timers));
  EXPECT_TRUE(eventually([&] { return voice(a).connected_peers().size() == 1; }));
}

// When two devices dial each other at once, both must keep the same one of the two connections, or
// each could close the one the other kept. Comparing node ids lets both sides reach the same
// choice without exchanging anything more.
TEST_F(VoiceTest, SimultaneousDialsKeepTheConnectionTheGreaterIdDialled) {
  start_voice(a);
  start_voice(b);
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", a.account()};
  voice(a).set_call(ns, room);
  voice(b).set_call(ns, room);
  // Both connections are made before either is adopted, as when two dials
  // pass their first check at once: a dial that starts after the other's
  // connection was adopted finds the peer connected and makes none, which
  // a busy machine would otherwise turn this case into.
  auto a_to_b = rt.block_on(a.node.endpoint().connect(b.addr(), kVoiceAlpn));
  ASSERT_TRUE(a_to_b) << a_to_b.error().message();
  auto b_to_a = rt.block_on(b.node.endpoint().connect(a.addr(), kVoiceAlpn));
  ASSERT_TRUE(b_to_a) << b_to_a.error().message();
  // The `true` marks the connection as one this side dialled. Both adoptions are spawned before
  // either is joined, so they can overlap. The far end of each connection comes in through the
  // other node's served voice.
  auto from_a = platform::runtime::spawn(rt.executor(), voice(a).adopt(*a_to_b, true, ns));
  auto from_b = platform::runtime::spawn(rt.executor(), voice(b).adopt(*b_to_a, true, ns));
  // Both adoptions must succeed, including the one whose connection then loses to the other.
  EXPECT_TRUE(rt.block_on(from_a.join()));
  EXPECT_TRUE(rt.block_on(from_b.join()));
  // Ids are generated afresh, so either node may turn out the greater. If B has the greater id,
  // the connection B dialled stays: B reports it as dialled and A as accepted.
  Peer& greater = a.node.node_id() > b.node.node_id() ? a : b;
  Peer& smaller = &greater == &a ? b : a;
  // `dialled` gives an optional, and an empty one equals neither true nor false. The comparisons
  // therefore also fail when a side has no connection at all. The lists are checked too, because
  // closing the losing connection must not take the peer out of the room.
  auto settled = [&] {
    return voice(greater).dialled(smaller.node.node_id()) == true &&
           voice(smaller).dialled(greater.node.node_id()) == false &&
           lists(a, ns, room.id, {node_text(a), node_text(b)}) && lists(b, ns, room.id, {node_text(a), node_text(b)});
  };
  auto show = [&] {
    auto text = [](std::optional<bool> d) { return d ? (*d ? "dialled" : "accepted") : "none"; };
    return fmt::format("greater: {}, smaller: {}, a lists {}, b lists {}", text(voice(greater).dialled(smaller.node.node_id())),
                       text(voice(smaller).dialled(greater.node.node_id())), voice(a).participants(ns, room.id).size(),
                       voice(b).participants(ns, room.id).size());
  };
  EXPECT_TRUE(eventually(settled)) << show();
  // Looks a second time after a pause, so that a late close of the losing connection that also
  // disturbed the kept one would show.
  rt.block_on(platform::runtime::sleep(300ms));
  EXPECT_TRUE(settled()) << show();
}

// Builds a video chunk by hand, so that sizes and layers the sender would refuse can be put on the
// wire. The sequence fills bytes 3 to 6, least significant first: sequence 5 is 05 00 00 00.
// Whatever follows is filler. `total` must be at least 7, since those bytes are written without a
// check.
Bytes video_chunk(std::uint8_t layer, std::uint32_t sequence, std::size_t total) {
  Bytes bytes(total, 0x55);
  bytes[0] = 1;
  bytes[1] = layer;
  bytes[2] = 1;
  for (int i = 0; i < 4; ++i) bytes[3 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  return bytes;
}

// C plays the peer by writing raw frames, and what B makes of them is read from its participant
// list, its log and its page events. Good frames between the bad ones show that the stream is
// still being read.
TEST_F(VoiceTest, AScriptedPeersBadFramesAreSkippedAndOversizedOnesAreRefused) {
  start_voice(b);
  // C's node is started without serving its voice, so the script speaks for it.
  start(c);
  const std::string ns = fresh_namespace();
  voice(b).set_call(ns, {"room-1", "Room", b.account()});
  auto script = open_script(rt, c, b);
  ASSERT_TRUE(script) << script.error().chain();
  Scripted& peer = *script;
  // The length is passed apart from the body, which lets a later step announce a length that no
  // body follows.
  auto send = [&](std::string body) { ASSERT_TRUE(rt.block_on(peer.frame(body.size(), body))); };
  // True when C is listed in the room with exactly this mute flag. A missing C gives false for
  // both values, so waiting for "not muted" also waits for C to appear.
  auto muted_in_room = [&](bool muted) {
    auto list = voice(b).participants(ns, "room-1");
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& p) { return p.node_id == node_text(c) && p.muted == muted; });
  };

  // The doubled braces are fmt's escape for single ones. This hello puts C in the room unmuted,
  // the starting point for the flips below.
  send(fmt::format(R"({{"t":"hello","namespace_id":"{}","channel_id":"room-1","muted":false}})", ns));
  ASSERT_TRUE(eventually([&] { return muted_in_room(false); }));
  // Each is skipped; the stream goes on. One warning tells of them all.
  for (std::string bad : {std::string(), std::string(R"({"t":"ping","namespace_id":"n"})"),
                          std::string(R"({"t":"state","namespace_id":"n"})"), std::string(R"({"t":"removed"})")})
    send(bad);
  // This frame follows the four bad ones on the same stream and flips the mute flag, so its effect
  // cannot be mistaken for the hello's.
  send(fmt::format(R"({{"t":"state","namespace_id":"{}","channel_id":"room-1","muted":true}})", ns));
  EXPECT_TRUE(eventually([&] { return muted_in_room(true); }));
  // Four frames were skipped but one line is logged, so a peer that keeps sending unreadable
  // frames cannot fill the log.
  EXPECT_EQ(count("skipped a voice control frame this build cannot read"), 1u);

  // A body of exactly 65,536 bytes is read.
  std::string largest = fmt::format(R"({{"t":"state","namespace_id":"{}","channel_id":"room-1","muted":false}})", ns);
  // Spaces after a JSON value are allowed, so padding brings the body to the limit without
  // changing its meaning. The flag flips back to unmuted to show that it was read.
  largest.resize(kControlLimit, ' ');
  send(largest);
  EXPECT_TRUE(eventually([&] { return muted_in_room(false); }));

  // Video: a header alone, a fourth layer, the largest chunk, one byte more,
  // then a small one.
  for (auto bytes : {video_chunk(0, 1, kVideoHeader), video_chunk(3, 2, 20), video_chunk(0, 3, kVideoLimit),
                     video_chunk(0, 4, kVideoLimit + 1), video_chunk(0, 5, 14)})
    ASSERT_TRUE(rt.block_on(peer.chunk(std::move(bytes))));
  // Of the five chunks, sequences 3 and 5 are passed on. The bare header, the layer past the last
  // and the chunk one byte too long are dropped, and none of them stops the chunks after it.
  ASSERT_TRUE(b.shell->wait_emitted("video-chunk", 2, 20s));
  // Waiting for two events would also be satisfied by a third still on its way. The pause gives it
  // time to arrive before the exact count.
  rt.block_on(platform::runtime::sleep(200ms));
  const auto chunks = b.emitted("video-chunk");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_NE(chunks[0].find(R"("sequence":3)"), std::string::npos);
  EXPECT_NE(chunks[1].find(R"("sequence":5)"), std::string::npos);
  EXPECT_GE(count("a video frame did not arrive whole"), 1u);

  // A length past the limit ends the stream and the connection.
  ASSERT_TRUE(rt.block_on(peer.frame(kControlLimit + 1, "")));
  // The limit is judged from the announced length: no body was sent, and B ends the connection all
  // the same. The peer sees the reason as text.
  auto closed = rt.block_on(peer.connection.closed());
  EXPECT_EQ(closed.reason, "control stream ended");
  // Losing the connection also takes C out of the room's list, leaving B alone.
  EXPECT_TRUE(eventually([&] { return lists(b, ns, "room-1", {node_text(b)}); }));
}

// Outgoing control frames wait in a bounded queue for each peer. When it is full the connection is
// closed, so a peer that stops reading cannot make the queue grow without end.
TEST_F(VoiceTest, APeerThatLetsSixteenFramesPileUpIsDropped) {
  start_voice(b);
  start(c);
  const std::string ns = fresh_namespace();
  voice(b).set_call(ns, {"room-1", "Room", b.account()});
  auto script = open_script(rt, c, b);
  ASSERT_TRUE(script) << script.error().chain();
  Scripted& peer = *script;
  // The hello names no channel. That is enough to count as connected, and being in a room is not
  // needed to receive the announcements.
  const std::string hello = fmt::format(R"({{"t":"hello","namespace_id":"{}","muted":false}})", ns);
  ASSERT_TRUE(rt.block_on(peer.frame(hello.size(), hello)));
  ASSERT_TRUE(eventually([&] { return voice(b).connected_peers().size() == 1; }));
  // The peer reads nothing: once its stream's window is full, frames queue
  // until the seventeenth finds no room.
  for (int i = 0; i < 1'000'000 && !peer.connection.close_reason(); ++i) voice(b).announce();
  auto closed = rt.block_on(peer.connection.closed());
  EXPECT_EQ(closed.reason, "control backed up");
  EXPECT_GE(count("a state frame could not be queued; closing the connection"), 1u);
  EXPECT_TRUE(eventually([&] { return voice(b).connected_peers().empty(); }));
}

// The whole path between three devices: microphone to speakers for sound, send_video to page
// events for the screen. All hosts are buffers in memory, so the test itself decides when samples
// go in and when they are played.
TEST_F(VoiceTest, SpeechAndVideoFromOneDeviceReachTheOthersInTheRoom) {
  auto host_a = start_voice(a);
  auto host_b = start_voice(b);
  auto host_c = start_voice(c);
  quor::testing::TempDir scratch;
  if (quor::testing::audio::speech_tools_present()) {
    auto said = quor::testing::audio::speech("the quick brown fox jumps over the lazy dog", scratch.path());
    ASSERT_TRUE(said) << said.error().message();
    host_a->set_input(said->samples);
  } else {
    // Without the speech tools a tone serves. Its three seconds are twice what is fed below, so
    // the input does not run out.
    host_a->set_input(tone(3.0));
  }
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", a.account()};
  ASSERT_TRUE(rt.block_on(voice(b).join(ns, room, {})));
  // Each joiner calls those already in the room.
  ASSERT_TRUE(rt.block_on(voice(c).join(ns, room, {node_text(b)})));
  // The list holds a text that is no node id and A's own id. Neither may fail the join or add a
  // participant, as the exact comparison of the three lists then shows.
  ASSERT_TRUE(rt.block_on(voice(a).join(ns, room, {node_text(b), node_text(c), "not a node id", node_text(a)})));
  const std::vector<std::string> all{node_text(a), node_text(b), node_text(c)};
  ASSERT_TRUE(eventually([&] { return lists(a, ns, room.id, all) && lists(b, ns, room.id, all) && lists(c, ns, room.id, all); }));

  // A speaks for a second and a half; B and C hear it.
  for (int i = 0; i < 75; ++i) {
    // A block of 960 samples is 20 ms at 48 kHz, so 75 blocks make 1.5 s. With pauses of 5 ms they
    // go in faster than they would be spoken, but not all at once.
    ASSERT_TRUE(host_a->feed(960));
    rt.block_on(platform::runtime::sleep(5ms));
  }
  // Each attempt plays up to five more blocks, 100 ms, so repeated tries move through silence
  // until the speech comes. The bar of 0.02 is far below the tone's peak of 0.4 and leaves room
  // for what the codec changes.
  EXPECT_TRUE(eventually([&] { return loudest(*host_b, 5) > 0.02f; }));
  EXPECT_TRUE(eventually([&] { return loudest(*host_c, 5) > 0.02f; }));

  // Screen chunks reach the others as events.
  ASSERT_TRUE(voice(a).start_screen());
  // Waits until A's state frame has told B that the screen is being sent, so the video below comes
  // from a sender B already knows to be sharing.
  EXPECT_TRUE(eventually([&] {
    auto s = voice(b).peer_state(a.node.node_id());
    return s && s->sending && s->sending->screen;
  }));
  // The page gets the data as base64: 01 02 03 splits into the six-bit values 0, 16, 8 and 3,
  // which are written AQID.
  const Bytes data{1, 2, 3};
  ASSERT_TRUE(voice(a).send_video(2, true, data));
  ASSERT_TRUE(b.shell->wait_emitted("video-chunk", 1, 20s));
  const std::string chunk = b.emitted("video-chunk").front();
  // The event is checked at its beginning and at its end, so the fields between the keyframe flag
  // and the data are left open.
  EXPECT_NE(chunk.find(fmt::format(R"({{"nodeId":"{}","layer":2,"keyframe":true,)", node_text(a))), std::string::npos) << chunk;
  EXPECT_NE(chunk.find(R"("data":"AQID","sequence":0})"), std::string::npos) << chunk;
  // Layer 3 does not exist; the camera is off, so layer 0 sends nothing.
  EXPECT_EQ(voice(a).send_video(3, true, data).error().message(), "there is no video layer 3");
  // Sending on a layer that is switched off is a success without effect, unlike a layer that does
  // not exist, which is an error.
  EXPECT_TRUE(voice(a).send_video(0, true, data));
  // The header counts towards the limit. This data is one byte more than fits beside it, and the
  // sender refuses it before anything goes out.
  EXPECT_EQ(voice(a).send_video(2, true, Bytes(kVideoLimit - kVideoHeader + 1)).error().message(),
            "that video frame is too large to send");

  // B leaves: the others list it no more, and it hears nothing more.
  voice(b).leave();
  // Leaving also ends camera and screen, so neither carries over into the next call.
  EXPECT_FALSE(voice(b).video_on() || voice(b).screen_on());
  EXPECT_TRUE(eventually([&] { return lists(a, ns, room.id, {node_text(a), node_text(c)}); }));
  EXPECT_TRUE(eventually([&] { return lists(c, ns, room.id, {node_text(a), node_text(c)}); }));
}

// A is in the call and B, on the same account, asks for it. A must leave and tell its page why.
TEST_F(VoiceTest, AnotherDeviceOfTheAccountTakesTheCallOver) {
  start_voice(a);
  // The second argument starts B on A's account.
  start_voice(b, &a);
  const std::vector<std::string> ours{node_text(b)};
  // A has to know B as a device of its account before the request comes. A hand-over from a device
  // it does not count as its own is ignored.
  ASSERT_TRUE(a.state->add_account_devices(ours));
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", a.account()};
  voice(a).set_call(ns, room);
  // No dial comes first here, so the hand-over has to reach A by itself.
  EXPECT_TRUE(rt.block_on(voice(b).hand_over(a.node.node_id(), ns, room.id)));
  ASSERT_TRUE(a.shell->wait_emitted("voice-removed", 1, 20s));
  EXPECT_EQ(a.emitted("voice-removed").front(),
            fmt::format(R"({{"namespaceId":"{}","channelId":"room-1","reason":"moved"}})", ns));
  // The page's event is not enough: the call itself must be gone from A, and the general state
  // change is announced beside the removal.
  EXPECT_FALSE(voice(a).current().channel_id);
  EXPECT_FALSE(a.emitted("voice-state-changed").empty());
}

// Refusals are made by the receiver, C, and show in the log alone, because the sender gets no
// answer saying so. Waiting for each log line also makes sure that the frame was handled before
// the next one goes out.
TEST_F(VoiceTest, RemovalsAndHandOversFromOthersAreRefused) {
  start_voice(b);
  start_voice(c);
  const std::string ns = fresh_namespace();
  const core::claim::LiveChannel room{"room-1", "Room", b.account()};
  voice(b).set_call(ns, room);
  voice(c).set_call(ns, room);
  // Nobody to send it over yet: nothing happens.
  rt.block_on(voice(b).remove_from_channel(c.node.node_id(), ns, room.id));
  EXPECT_TRUE(eventually([&] { return count("no voice connection to remove them over") == 1; }));
  ASSERT_TRUE(rt.block_on(voice(b).dial(c.node.node_id(), ns)));
  // Once C lists B, the connection works in B's direction, so the refusals that follow are C's
  // decision and not a missing connection.
  ASSERT_TRUE(eventually([&] { return lists(c, ns, room.id, {node_text(b), node_text(c)}); }));
  // B does not run a server C holds, and is not one of C's devices.
  rt.block_on(voice(b).remove_from_channel(c.node.node_id(), ns, room.id));
  EXPECT_TRUE(eventually([&] { return count("ignoring a removal from somebody who does not run this server") == 1; }));
  // The result is true although C ignores the request: it tells that the request was sent, not
  // that it was followed.
  EXPECT_TRUE(rt.block_on(voice(b).hand_over(c.node.node_id(), ns, room.id)));
  EXPECT_TRUE(eventually([&] { return count("ignoring a hand-over from a device that is not ours") == 1; }));
  // Frames about another channel are dropped before any check.
  rt.block_on(voice(b).remove_from_channel(c.node.node_id(), ns, "elsewhere"));
  EXPECT_TRUE(eventually([&] { return count("ignoring a removal for a channel we are not in") == 1; }));
  // After all the refused frames C is still in its room, and its page was never told of a removal.
  EXPECT_EQ(voice(c).current().channel_id, room.id);
  EXPECT_TRUE(c.emitted("voice-removed").empty());
}

// A holds no server for this namespace and knows the room from a remembered claim alone. The
// commands are those the page calls, so the JSON they answer with is part of what is checked.
TEST_F(VoiceTest, JoiningARoomAnnouncedInPresenceNeedsNoChannelOfTheServer) {
  start_voice(a);
  const std::string ns = fresh_namespace();
  core::claim::Claim claim;
  claim.namespace_id = ns;
  claim.account = "bbb";
  claim.voice_channel = "room-9";
  // The claim's live channel carries the room's name as well as its id. Current room and voice
  // label are both filled from it, since there is no channel list to look in.
  claim.live_channel = core::claim::LiveChannel{"room-9", "Den", "bbb"};
  claim.issued_at = core::schema::now_millis();
  claim.device_cert.device = "device-b";
  a.state->remember_presence(ns, claim);
  const std::string join = R"({"namespaceId":")" + ns + R"(","channelId":"room-9"})";
  const std::string joined = command(a, "join_voice", join);
  EXPECT_TRUE(joined.starts_with(R"([{"nodeId":")" + node_text(a) + R"(","muted":false,"speaking":false)")) << joined;
  EXPECT_EQ(command(a, "current_voice_channel", "{}"), R"([")" + ns + R"(","room-9",false])");
  EXPECT_EQ(voice(a).current_room(), (core::claim::LiveChannel{"room-9", "Den", "bbb"}));
  ASSERT_TRUE(a.state->voice_label());
  EXPECT_EQ(a.state->voice_label()->second, "Den");
  // Counted before the repeated join: entering the room announces one change, not one for each
  // step of joining.
  EXPECT_EQ(a.emitted("voice-state-changed").size(), 1u);
  // The room again: the participants, and nothing else changes.
  EXPECT_EQ(command(a, "join_voice", join), joined);
  // An id that no claim mentions is refused, even though the namespace has a live room.
  EXPECT_EQ(command(a, "join_voice", R"({"namespaceId":")" + ns + R"(","channelId":"nowhere"})"),
            "rejected: that room is not there any more");
  // Leaving answers with JSON null and undoes what the join set up: the audio stops and the label
  // is cleared.
  EXPECT_EQ(command(a, "leave_voice", "{}"), "null");
  EXPECT_FALSE(voice(a).audio_running());
  EXPECT_FALSE(a.state->voice_label());
}

}  // namespace
}  // namespace quor::p2p::voice
