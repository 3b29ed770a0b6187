// A stranger against a device's voice service: a node that is no member of
// the device's server holds connections idle, announces oversized frames,
// floods frames that do not decode and claims that cannot be believed.
// Through each, a member's call is still served, and the device's memory
// and log stay within their bounds. A peer's flood of audio datagrams is cut
// to a pace before it reaches the decoder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/runtime/timeout.h"
#include "src/p2p/voice/admission.h"
#include "src/p2p/voice/control.h"
#include "src/p2p/voice/peer.h"
#include "tests/src/p2p/voice/scripted_peer.h"
#include "tests/src/p2p/voice/voice_fixture.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using p2p::testing::Peer;
using testing::open_script;
using testing::Scripted;
using testing::ServerVoiceTest;

// Bounds the device keeps to through every attack.
constexpr std::uint64_t kMemoryBound = 40ull << 20;
constexpr std::uint64_t kLogBound = 64u << 10;

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The most the process held resident while it lived, looked at every 20 ms.
class PeakResident {
 public:
  PeakResident() : peak_(resident_bytes()), watcher_([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::uint64_t now = resident_bytes();
      std::uint64_t seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }) {}
  std::uint64_t peak() const { return std::max(peak_.load(), resident_bytes()); }

 private:
  std::atomic<std::uint64_t> peak_;
  std::jthread watcher_;
};

class StrangerTest;

struct Attack {
  const char* name;
  // Starts the attack; the member's call is made while it runs; `after`
  // sees it out and checks what the device did with it.
  void (StrangerTest::*begin)();
  void (StrangerTest::*after)();
};
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class StrangerTest : public ServerVoiceTest, public ::testing::WithParamInterface<Attack> {
 public:
  void idle_hold();
  void idle_hold_after();
  void oversized_frames();
  void oversized_frames_after();
  void undecodable_flood();
  void undecodable_flood_after();
  void claim_flood();
  void claim_flood_after();

 protected:
  const core::claim::LiveChannel room{"room-1", "Room", ""};
  Peer s;  // the stranger; stopped by the fixture's teardown
  std::deque<Scripted> held;  // the stranger's connections
  std::size_t events_before = 0;

  void SetUp() override {
    ServerVoiceTest::SetUp();
    start(s);
    // What reaches the log is what the normal filter lets through.
    ASSERT_TRUE(logs->set_detailed(false));
    ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  }
  Scripted& script() {
    auto opened = open_script(rt, s, o);
    EXPECT_TRUE(opened) << opened.error().chain();
    held.push_back(*std::move(opened));
    return held.back();
  }
  void send(Scripted& peer, const std::string& body) { ASSERT_TRUE(rt.block_on(peer.frame(body.size(), body))); }
  // Writes `frames` copies of `body` in batches of about a megabyte.
  void flood(Scripted& peer, const std::string& body, std::size_t frames) {
    Bytes batch;
    for (std::size_t i = 0; i < frames; ++i) {
      Scripted::append_frame(batch, body.size(), body);
      if (batch.size() >= (1u << 20) || i + 1 == frames) {
        ASSERT_TRUE(rt.block_on(peer.send.write_all(batch)));
        batch.clear();
      }
    }
  }
  static std::string frame(const char* kind, const std::string& in, const std::string& channel, bool muted) {
    return fmt::format(R"({{"t":"{}","namespace_id":"{}","channel_id":{},"muted":{}}})", kind, in,
                       channel.empty() ? "null" : "\"" + channel + "\"", muted);
  }
  // Whether O has taken in the stranger's frames up to one that says `muted`.
  bool stranger_muted(bool want) {
    auto state = voice(o).peer_state(s.node.node_id());
    return state && state->muted == want;
  }
  // The member's call, made while the attack runs: O lists M in its room.
  void member_joins() {
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {node_text(o)})));
    EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(m)}); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("member_served_ms", std::to_string(took.count()));
  }
};

void StrangerTest::idle_hold() {
  // A hello for a server the device does not hold, then nothing.
  send(script(), frame("hello", std::string(64, 'a'), "", false));
  ASSERT_TRUE(eventually([&] { return stranger_muted(false); }));
  // Connections that open nothing: one device holds two places at most.
  std::vector<platform::net::Connection> idle;
  for (std::size_t i = 0; i <= kArrivingPerPeer; ++i) {
    auto connected = rt.block_on(s.node.endpoint().connect(o.addr(), kVoiceAlpn));
    ASSERT_TRUE(connected) << connected.error().chain();
    idle.push_back(*connected);
  }
  auto closed = rt.block_on(platform::runtime::timeout(20s, idle.back().closed()));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "busy");
}

void StrangerTest::idle_hold_after() {
  // A stranger that never shows who it is stays its while, then goes.
  auto closed = rt.block_on(platform::runtime::timeout(kStrangerStay + 30s, held.front().connection.closed()));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "not a member");
}

void StrangerTest::oversized_frames() {
  // One announces a body past the limit; one announces the largest and
  // sends a little of it.
  ASSERT_TRUE(rt.block_on(script().frame(kControlLimit + 1, "")));
  ASSERT_TRUE(rt.block_on(script().frame(kControlLimit, R"({"t":)")));
}

void StrangerTest::oversized_frames_after() {
  for (Scripted& peer : held) {
    auto closed = rt.block_on(platform::runtime::timeout(kFirstFrameWait + 30s, peer.connection.closed()));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reason, "control stream ended");
  }
  EXPECT_FALSE(voice(o).peer_state(s.node.node_id()));
}

void StrangerTest::undecodable_flood() {
  Scripted& peer = script();
  send(peer, frame("hello", std::string(64, 'a'), "", false));
  flood(peer, R"({"t":"ping"})", 200'000);
  send(peer, frame("state", std::string(64, 'a'), "", true));
}

void StrangerTest::undecodable_flood_after() {
  ASSERT_TRUE(eventually([&] { return stranger_muted(true); }));
  EXPECT_EQ(count("skipped a voice control frame this build cannot read"), 1u);
}

void StrangerTest::claim_flood() {
  // Claims of O's own room, with channel ids as long as a frame allows.
  Scripted& peer = script();
  send(peer, frame("hello", ns_text, "", false));
  ASSERT_TRUE(eventually([&] { return stranger_muted(false); }));
  events_before = o.emitted("voice-participants").size();
  flood(peer, frame("state", ns_text, std::string(60'000, 'c'), false), 1'200);
  send(peer, frame("state", ns_text, "", true));
}

void StrangerTest::claim_flood_after() {
  ASSERT_TRUE(eventually([&] { return stranger_muted(true); }));
  EXPECT_TRUE(lists(o, ns_text, room.id, {node_text(o), node_text(m)}));
  // Held back, every claim tells O the same: the page hears of the member's
  // arrival and the last frame, not of each claim.
  EXPECT_LT(o.emitted("voice-participants").size() - events_before, 50u);
}

const Attack kAttacks[] = {
    {"IdleHold", &StrangerTest::idle_hold, &StrangerTest::idle_hold_after},
    {"OversizedAnnouncedFrame", &StrangerTest::oversized_frames, &StrangerTest::oversized_frames_after},
    {"FloodOfUndecodableFrames", &StrangerTest::undecodable_flood, &StrangerTest::undecodable_flood_after},
    {"FloodOfClaimsThatCannotBeBelieved", &StrangerTest::claim_flood, &StrangerTest::claim_flood_after},
};

TEST_P(StrangerTest, AMembersCallIsServedAndMemoryAndLogStayBounded) {
  const std::uint64_t memory_before = resident_bytes();
  const std::uint64_t log_before = logs->status(false).size_bytes;
  PeakResident memory;
  (this->*GetParam().begin)();
  member_joins();
  (this->*GetParam().after)();
  const std::uint64_t memory_after = memory.peak();
  const std::uint64_t log_after = logs->status(false).size_bytes;
  EXPECT_LT(memory_after, memory_before + kMemoryBound)
      << (memory_after - memory_before) / 1024 << " KiB more resident";
  EXPECT_LT(log_after, log_before + kLogBound) << logs->tail(kLogBound).value_or("");
}

// Strangers from many devices: sixteen are taken in, the next is turned away,
// and a member still gets in past them.
TEST_F(StrangerTest, StrangersBeyondSixteenAreTurnedAwayButAMemberIsNot) {
  std::vector<platform::net::Endpoint> devices;
  std::vector<Scripted> in;
  auto knock = [&]() -> Scripted {
    auto bound = rt.block_on(platform::net::Endpoint::bind(rt.executor(), {}));
    EXPECT_TRUE(bound) << bound.error().chain();
    devices.push_back(*bound);
    auto connected = rt.block_on(devices.back().connect(o.addr(), kVoiceAlpn));
    EXPECT_TRUE(connected) << connected.error().chain();
    Scripted peer{*connected, {}, {}};
    auto opened = rt.block_on(peer.connection.open_bi());
    EXPECT_TRUE(opened) << opened.error().chain();
    peer.send = std::move(opened->first);
    peer.recv = std::move(opened->second);
    const std::string hello = frame("hello", std::string(64, 'a'), "", false);
    EXPECT_TRUE(rt.block_on(peer.frame(hello.size(), hello)));
    return peer;
  };
  for (std::size_t i = 0; i < kStrangerLimit; ++i) in.push_back(knock());
  ASSERT_TRUE(eventually([&] { return voice(o).connected_peers().size() == kStrangerLimit; }));
  Scripted turned_away = knock();
  auto closed = rt.block_on(platform::runtime::timeout(20s, turned_away.connection.closed()));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "busy");
  member_joins();
  EXPECT_EQ(voice(o).connected_peers().size(), kStrangerLimit + 1);
}

TEST(AudioAllowance, AFloodOfDatagramsIsCutToTwiceTheSpeechPace) {
  AudioAllowance allowance;
  const auto t0 = AudioAllowance::Clock::time_point{} + std::chrono::hours(1);
  int taken = 0;
  for (int i = 0; i < 1000; ++i) taken += allowance.take(t0);
  EXPECT_EQ(taken, static_cast<int>(AudioAllowance::kBurst));
  // One more every 10 ms; a second of flood at 1000 a second gets 100.
  EXPECT_FALSE(allowance.take(t0 + std::chrono::milliseconds(5)));
  EXPECT_TRUE(allowance.take(t0 + std::chrono::milliseconds(11)));
  taken = 0;
  for (int ms = 12; ms < 1012; ++ms) taken += allowance.take(t0 + std::chrono::milliseconds(ms));
  EXPECT_NEAR(taken, 100, 2);
  // Speech at its own pace is never cut.
  AudioAllowance speech;
  for (int frame = 0; frame < 500; ++frame) EXPECT_TRUE(speech.take(t0 + std::chrono::milliseconds(20 * frame)));
}

INSTANTIATE_TEST_SUITE_P(Attacks, StrangerTest, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::p2p::voice
