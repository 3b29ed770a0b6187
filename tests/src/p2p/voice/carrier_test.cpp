// Calls carried by the VPS host double between real nodes of a loopback
// server: the join and its errors, the keys, speech and video relayed and
// sealed, leaving and removal, and the carrier going away.
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/door.h"
#include "core/schema.h"
#include "formats/json/record.h"
#include "formats/standard_room.h"
#include "src/p2p/door.h"
#include "src/p2p/host/host.h"
#include "src/exit.h"
#include "src/p2p/voice/forward.h"
#include "tests/src/p2p/voice/carrier_fixture.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using quor::testing::CarrierFault;
using p2p::testing::Peer;
using testing::CarriedCallTest;
namespace down = core::standard::down;
namespace up = core::standard::up;

TEST(CarriedCallKeys, AfterSomebodyLeftTheKeyIdMovesOnAndTheCountersStartAgain) {
  forward::Forward call;
  call.key = core::callseal::SendingKey::generate(255);
  call.audio_counter = 40;
  call.video_counter = 3;
  call.keys_given = {NodeId{}};
  const auto old = call.key;
  call.renew_key();
  EXPECT_EQ(call.key.id, 0);
  EXPECT_NE(call.key.key, old.key);
  EXPECT_EQ(call.audio_counter, 0u);
  EXPECT_EQ(call.video_counter, 0u);
  EXPECT_TRUE(call.keys_given.empty());
}

TEST_F(CarriedCallTest, ThreeMembersHearAndSeeEachOtherThroughTheCarrier) {
  for (Peer* p : {&o, &m, &n}) {
    auto joined = join(*p);
    ASSERT_TRUE(joined) << joined.error().chain();
  }
  // The join, byte for byte.
  const std::string body = fmt::format(
      R"({{"t":"join","server":"{}","room":"room-1","name":"Room","muted":false,"mobile":false,"deviceName":"{}","camera":false,"screen":false}})",
      ns_text, o.state->device_cert().device_name);
  const auto sent = vps->carrier().frames_received();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), *core::door::write_frame(body));

  const std::vector<std::string> all{node_text(o), node_text(m), node_text(n)};
  ASSERT_TRUE(eventually([&] {
    return lists(o, ns_text, room.id, all) && lists(m, ns_text, room.id, all) && lists(n, ns_text, room.id, all);
  }));
  EXPECT_EQ(voice(o).carrier_for(ns_text), vps->endpoint().node_id());
  EXPECT_FALSE(voice(o).carrier_for("elsewhere"));
  // Each member has the others' keys, key id 0.
  ASSERT_TRUE(eventually([&] {
    return has_key_of(o, m, 0) && has_key_of(o, n, 0) && has_key_of(m, o, 0) && has_key_of(n, o, 0);
  }));
  EXPECT_TRUE(heard(*host_o, *host_m));
  EXPECT_TRUE(heard(*host_o, *host_n));

  // Screen chunks arrive sealed and open as events.
  ASSERT_TRUE(voice(o).start_screen());
  ASSERT_TRUE(eventually([&] { return voice(m).forwarded_sending(o.node.node_id()) == Sending{false, true}; }));
  ASSERT_TRUE(voice(o).send_video(2, true, Bytes{1, 2, 3}));
  ASSERT_TRUE(m.shell->wait_emitted("video-chunk", 1, 20s));
  const std::string chunk = m.emitted("video-chunk").front();
  EXPECT_NE(chunk.find(fmt::format(R"({{"nodeId":"{}","layer":2,"keyframe":true,)", node_text(o))), std::string::npos)
      << chunk;
  EXPECT_NE(chunk.find(R"("data":"AQID","sequence":0})"), std::string::npos) << chunk;

  // M leaves: the carrier hears "leave", the connection closes "left" after.
  voice(m).leave();
  EXPECT_FALSE(voice(m).carried_channel());
  ASSERT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(n)}); }));
  EXPECT_TRUE(eventually([&] {
    auto closes = vps->carrier().closes();
    return std::find(closes.begin(), closes.end(), "left") != closes.end();
  }));
  // The others renew their keys; speech goes on under the new ones.
  ASSERT_TRUE(eventually([&] { return keys(o, n).first == 1 && has_key_of(n, o, 1); }));
  (void)loudest(*host_n, 100);
  EXPECT_TRUE(heard(*host_o, *host_n));

  // O puts N out through the carrier.
  rt.block_on(voice(o).remove_from_channel(n.node.node_id(), ns_text, room.id));
  ASSERT_TRUE(n.shell->wait_emitted("voice-removed", 1, 20s));
  EXPECT_EQ(n.emitted("voice-removed").front(),
            fmt::format(R"({{"namespaceId":"{}","channelId":"room-1","reason":"removed"}})", ns_text));
  EXPECT_FALSE(voice(n).current().channel_id);
  EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o)}); }));
}

// Alone in a carried call, the carrier's connection is the whole link: the
// bitrate follows it.
TEST_F(CarriedCallTest, TheLinkWatchSeesTheCarriersConnection) {
  ASSERT_TRUE(join(o));
  ASSERT_TRUE(voice(o).connected_peers().empty());
  EXPECT_TRUE(eventually([&] {
    const auto sample = voice(o).link_stats();
    return sample && sample->sent > 0 && sample->rtt > std::chrono::nanoseconds(0);
  }));
  voice(o).leave();
  EXPECT_TRUE(eventually([&] { return !voice(o).link_stats(); }));
}

TEST_F(CarriedCallTest, ADirectLinkToADeviceTheCarrierServesIsClosedAsCarried) {
  ASSERT_TRUE(join(o));
  ASSERT_TRUE(rt.block_on(voice(m).dial(o.node.node_id(), ns_text)));
  ASSERT_TRUE(eventually([&] { return voice(o).dialled(m.node.node_id()).has_value(); }));
  ASSERT_TRUE(join(m));
  // O hears from the carrier that M is there and drops the direct link.
  EXPECT_TRUE(eventually([&] {
    return !voice(o).dialled(m.node.node_id()) && !voice(m).dialled(o.node.node_id());
  }));
  EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(m)}); }));
  // A new direct connection from a device the carrier serves is not kept.
  ASSERT_TRUE(rt.block_on(voice(m).dial(o.node.node_id(), ns_text)));
  rt.block_on(platform::runtime::sleep(300ms));
  EXPECT_FALSE(voice(o).dialled(m.node.node_id()));
}

TEST_F(CarriedCallTest, AJoinTheCarrierDoesNotLetInLeavesNothingBehind) {
  struct Row {
    std::string what;
    CarrierFault fault;
    std::string ns;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"refused", CarrierFault::kRefuse, ns_text, "this VPS does not carry calls for that server"},
      {"closed at the join", CarrierFault::kClose, ns_text, "the instance ended the call before letting this device in"},
      {"not a member", CarrierFault::kNone, core::public_key_text(core::crypto::SigningKey::generate().public_key()),
       "that device is not a member of that server"},
  };
  for (const auto& row : rows) {
    vps->carrier().set_fault(row.fault);
    auto joined = rt.block_on(voice(m).join_carried(row.ns, room, dial_carrier(m), {}));
    ASSERT_FALSE(joined) << row.what;
    EXPECT_EQ(joined.error().message(), row.error) << row.what;
    EXPECT_FALSE(voice(m).carried_channel()) << row.what;
    EXPECT_FALSE(voice(m).audio_running()) << row.what;
    EXPECT_FALSE(voice(m).current().channel_id) << row.what;
  }
  // A connection that is gone cannot carry a control stream.
  vps->carrier().set_fault(CarrierFault::kNone);
  auto gone = dial_carrier(m);
  gone.close(0, "done");
  auto opened = rt.block_on(forward::open_call_control(o.state->voice().shared_from_this(), ns_text, room, gone, true));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().chain().find("opening the call's control stream"), std::string::npos)
      << opened.error().chain();
}

TEST_F(CarriedCallTest, FramesBeforeTheRoomAreLostAndAnOversizedOneEndsTheCarrier) {
  vps->carrier().set_fault(CarrierFault::kFramesFirst);
  ASSERT_TRUE(join(o));
  // The stranger announced before the room is nobody here.
  EXPECT_TRUE(lists(o, ns_text, room.id, {node_text(o)}));
  EXPECT_EQ(voice(o).connected_peers().size(), 0u);

  vps->carrier().set_fault(CarrierFault::kOversizeFrame);
  ASSERT_TRUE(join(m));
  // M's reader stops at the length; the VPS counts as gone and the call
  // goes on directly.
  EXPECT_TRUE(eventually([&] {
    auto closes = vps->carrier().closes();
    return std::find(closes.begin(), closes.end(), "control stream ended") != closes.end();
  }));
  EXPECT_TRUE(eventually([&] { return count("the VPS carrying this call went away; calling everybody directly") == 1; }));
  EXPECT_EQ(voice(m).current().channel_id, room.id);
  EXPECT_FALSE(voice(m).carrier_for(ns_text));
}

TEST_F(CarriedCallTest, ADeviceTheServerTiesToAnotherAccountGetsNoKey) {
  vps->carrier().set_fault(CarrierFault::kWrongAccount);
  ASSERT_TRUE(join(o));
  ASSERT_TRUE(join(m));
  ASSERT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(m)}); }));
  EXPECT_TRUE(eventually(
      [&] { return count("not giving the call's key to a device that is not a member here") >= 2; }));
  EXPECT_FALSE(has_key_of(o, m, 0));
  EXPECT_FALSE(has_key_of(m, o, 0));
}

TEST_F(CarriedCallTest, WhenTheVpsGoesTheCallGoesDirect) {
  ASSERT_TRUE(join(o));
  ASSERT_TRUE(join(m));
  ASSERT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(m)}); }));
  // Each knows from the other's claim that it sits in the room. Whichever
  // notices the loss last dials the one that already has.
  for (auto [at, of] : {std::pair{&o, &m}, std::pair{&m, &o}}) {
    core::claim::Claim claim;
    claim.namespace_id = ns_text;
    claim.account = of->account();
    claim.voice_channel = room.id;
    claim.live_channel = room;
    claim.issued_at = core::schema::now_millis();
    claim.device_cert = of->state->device_cert();
    at->state->remember_presence(ns_text, claim);
  }

  const auto carrier = voice(o).with_carried([](const forward::Forward* call) { return call->connection; });
  vps->carrier().drop_all();
  // Still in the call, now over a direct connection.
  ASSERT_TRUE(eventually([&] { return voice(o).dialled(m.node.node_id()).has_value(); }));
  EXPECT_EQ(voice(o).current().channel_id, room.id);
  EXPECT_FALSE(voice(o).carried_channel());
  EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(m)}); }));
  EXPECT_TRUE(heard(*host_m, *host_o));

  // A frame the gone carrier's reader still hands over, saying it serves M,
  // leaves the direct link be.
  core::standard::Participant late{.account = m.account(), .device = node_text(m)};
  voice(o).on_call_frame(carrier, down::Joined{late});
  EXPECT_TRUE(voice(o).dialled(m.node.node_id()).has_value());
  EXPECT_TRUE(heard(*host_m, *host_o));
}

TEST_F(CarriedCallTest, WhenAStandardInstanceGoesTheCallEndsDropped) {
  const std::string standard = "std-0123456789abcdef0123456789abcdef";
  auto opened = rt.block_on(
      forward::open_call_control(voice(m).shared_from_this(), standard, room, dial_carrier(m), false));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(voice(m).current().channel_id, room.id);
  // A Standard carrier is never reported as a server's host.
  EXPECT_FALSE(voice(m).carrier_for(standard));
  vps->carrier().drop_all();
  ASSERT_TRUE(m.shell->wait_emitted("voice-removed", 1, 20s));
  EXPECT_EQ(m.emitted("voice-removed").front(),
            fmt::format(R"({{"namespaceId":"{}","channelId":"room-1","reason":"dropped"}})", standard));
  EXPECT_FALSE(voice(m).current().channel_id);
  EXPECT_TRUE(m.shell->wait_emitted("voice-state-changed", 1, 20s));
}

// Takes every worker of a pool until released: a machine too busy to run
// the pool's tasks meanwhile.
class HeldPool {
 public:
  HeldPool(const platform::runtime::Runtime& rt, std::size_t workers)
      : hold_(std::make_shared<Hold>(static_cast<std::ptrdiff_t>(workers))) {
    for (std::size_t i = 0; i < workers; ++i)
      boost::asio::post(rt.executor(), [hold = hold_] {
        hold->taken.count_down();
        std::unique_lock lock(hold->mutex);
        hold->changed.wait(lock, [&] { return hold->released; });
      });
    hold_->taken.wait();
  }
  ~HeldPool() { release(); }
  void release() {
    {
      std::lock_guard lock(hold_->mutex);
      hold_->released = true;
    }
    hold_->changed.notify_all();
  }

 private:
  struct Hold {
    explicit Hold(std::ptrdiff_t workers) : taken(workers) {}
    std::latch taken;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<Hold> hold_;
};

// Quitting in a carried call: the exit's own steps, as the application runs
// them. The carrier hears "leave" before the node stops, so the others see
// the device go at once rather than by its connection closing.
TEST_F(CarriedCallTest, TheExitSaysLeaveToTheCarrierBeforeTheNodeStops) {
  // Out of a call the step leaves nothing.
  rt.block_on(exit::departure(o.state).leave_call());
  EXPECT_EQ(count("leaving the live channel"), 0u);

  ASSERT_TRUE(join(o));
  ASSERT_TRUE(join(m));
  ASSERT_TRUE(eventually([&] { return lists(m, ns_text, room.id, {node_text(o), node_text(m)}); }));
  const auto leave_frame = *core::door::write_frame(formats::json::write(core::standard::MediaUp(up::Leave{})));
  const auto leaves = [&] {
    const auto frames = vps->carrier().frames_received();
    return std::count(frames.begin(), frames.end(), leave_frame);
  };
  ASSERT_EQ(leaves(), 0);

  // A busy machine: the nodes' pool is held as the step starts, so the
  // call's writer gets to the leave only while the step waits for it; and
  // the carrier's connection closes the moment the step returns, as the
  // node stop that follows would close it.
  const auto carrier = voice(o).with_carried([](forward::Forward* call) { return call->connection; });
  HeldPool held(rt, kWorkers);
  std::jthread busy([&held] {
    std::this_thread::sleep_for(300ms);
    held.release();
  });
  exit::Departure steps = exit::departure(o.state);
  steps.stop_node = [stop = steps.stop_node, carrier, &held] {
    carrier.close(0, "the node stopped");
    held.release();
    return stop();
  };
  exit::depart(steps);
  EXPECT_FALSE(voice(o).current().channel_id);
  EXPECT_FALSE(voice(o).carried_channel());
  EXPECT_TRUE(o.node.endpoint().is_closed());
  // The double records a frame when its own reader gets to it, which on a
  // busy machine can come after this side has closed.
  EXPECT_TRUE(eventually([&] { return leaves() == 1; }));
  EXPECT_EQ(count("left the live channel"), 1u);
  EXPECT_TRUE(eventually([&] { return lists(m, ns_text, room.id, {node_text(m)}); }));
}

// A device that speaks the carrier's protocol byte by byte.
TEST_F(CarriedCallTest, SpeechLeavesSealedWithTheCounterFromOne) {
  ASSERT_TRUE(join(o));
  auto raw = dial_carrier(n);
  auto streams = rt.block_on(raw.open_bi());
  ASSERT_TRUE(streams);
  auto& [send, recv] = *streams;
  const core::standard::MediaUp hello = up::Join{.server = ns_text, .room = room.id, .name = room.name};
  ASSERT_TRUE(rt.block_on(forward::write_call_frame(send, hello)));
  ASSERT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(n)}); }));
  // O gives N its key; N's own key it never gets, and needs none to listen.
  ASSERT_TRUE(eventually([&] { return voice(o).with_carried([](forward::Forward* c) { return c && !c->keys_given.empty(); }); }));
  voice(o).send_audio(7, Bytes(60, 0x55));
  voice(o).send_audio(8, Bytes(60, 0x55));
  auto first = rt.block_on(raw.read_datagram());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 32u + 82u);
  EXPECT_TRUE(std::equal(o.node.node_id().begin(), o.node.node_id().end(), first->begin()));
  const Bytes header(first->begin() + 32, first->begin() + 38);
  EXPECT_EQ(header, (Bytes{0xA1, 0, 0, 0, 0, 1}));
  auto second = rt.block_on(raw.read_datagram());
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[32 + 5], 2);
}

}  // namespace
}  // namespace quor::p2p::voice
