// The real engines of a 50-member topic on the simulated network: what must
// hold after churn, a crash and a partition.
#include <gtest/gtest.h>

#include "tests/support/gossip/sim_overlay.h"

namespace quor::testing::gossip {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kNodes = 50;

class OverlayTest : public ::testing::Test {
 protected:
  explicit OverlayTest(SimOptions options = {.seed = 7, .loss = 0.01}, OverlayOptions overlay = {})
      : net_(options), overlay_(net_, std::move(overlay)) {
    for (std::size_t i = 0; i < kNodes; ++i) {
      overlay_.add();
      net_.run_for(20ms);
    }
    net_.run_for(5s);
  }

  std::size_t random_online() {
    auto online = overlay_.online_nodes();
    return online[net_.rng()() % online.size()];
  }
  // Publishes `count` messages from random members and expects each online
  // member to receive every one.
  void expect_everyone_receives(std::size_t count) {
    std::size_t first = overlay_.messages().size();
    for (std::size_t i = 0; i < count; ++i) {
      overlay_.publish(random_online());
      net_.run_for(100ms);
    }
    net_.run_for(3s);
    for (std::size_t m = first; m < first + count; ++m) {
      EXPECT_EQ(overlay_.delivery(m, overlay_.online_nodes()), 1.0) << "message " << m;
    }
  }

  SimNetwork net_;
  SimOverlay overlay_;
};

TEST_F(OverlayTest, SteadyTopicIsOnePieceAndReachesEveryMember) {
  EXPECT_EQ(overlay_.pieces(), 1u);
  for (std::size_t i = 0; i < kNodes; ++i) {
    EXPECT_GE(overlay_.neighbours(i).size(), 1u) << "member " << i << " has no neighbour";
  }
  expect_everyone_receives(10);
  // Repeats have pruned the flood to a tree by now: flooding every
  // neighbour would cost each member three frames or more.
  std::size_t first = overlay_.messages().size();
  expect_everyone_receives(10);
  double frames = 0;
  for (std::size_t m = first; m < first + 10; ++m) frames += overlay_.messages()[m].frames;
  EXPECT_LT(frames / 10 / kNodes, 2.0);
}

TEST_F(OverlayTest, LeavingAndJoiningMembersAreReplaced) {
  for (std::size_t i = 0; i < kNodes / 3; ++i) {
    overlay_.leave(random_online());
    overlay_.add();
    net_.run_for(50ms);
  }
  net_.run_for(5s);
  EXPECT_EQ(overlay_.pieces(), 1u);
  expect_everyone_receives(10);
}

// Crashed members say nothing, and their links would end only at the
// connection's idle limit of 30 s: the survivors' probes find them sooner.
TEST_F(OverlayTest, SurvivorsOfACrashReconnectWithinTenSeconds) {
  for (std::size_t i = 0; i < kNodes / 5; ++i) overlay_.crash(random_online());
  net_.run_for(10s);
  EXPECT_EQ(overlay_.pieces(), 1u);
  EXPECT_EQ(overlay_.dead_neighbours(), 0u);
  for (std::size_t i : overlay_.online_nodes()) {
    EXPECT_GE(overlay_.neighbours(i).size(), 1u) << "member " << i << " was left alone";
  }
  expect_everyone_receives(10);
}

// A member whose neighbours all crashed hears nothing until the probes let
// them go and it finds others; the new neighbours name what it missed.
TEST_F(OverlayTest, AMemberWhoseNeighboursAllCrashGetsWhatWasSentMeanwhile) {
  const std::size_t alone = random_online();
  const std::set<std::size_t> around = overlay_.neighbours(alone);
  ASSERT_FALSE(around.empty());
  for (std::size_t n : around) overlay_.crash(n);
  std::size_t first = overlay_.messages().size();
  for (int i = 0; i < 10; ++i) {
    std::size_t from;
    do {
      from = random_online();
    } while (from == alone);
    overlay_.publish(from);
    net_.run_for(100ms);
  }
  net_.run_for(15s);
  for (std::size_t m = first; m < first + 10; ++m) {
    EXPECT_EQ(overlay_.delivery(m, overlay_.online_nodes()), 1.0) << "message " << m;
  }
}

TEST_F(OverlayTest, MessagesSentDuringAShortPartitionArriveOnceItHeals) {
  auto online = overlay_.online_nodes();
  std::vector<std::size_t> half(online.begin(), online.begin() + online.size() / 2);
  net_.partition(overlay_.ids(half));
  std::size_t during = overlay_.publish(half[0]);
  net_.run_for(2s);
  EXPECT_LT(overlay_.delivery(during, online), 1.0);  // the other half waits
  net_.heal();
  net_.run_for(3s);
  EXPECT_EQ(overlay_.delivery(during, online), 1.0);
  EXPECT_EQ(overlay_.pieces(), 1u);
  expect_everyone_receives(5);
}

// Long enough for the probes to let the links across go and for the repairs
// they set off to settle inside each half, which then has neighbours enough
// of its own: only asking the lost ones again joins the halves once the
// network heals.
// What each half sent meanwhile crosses once they meet again.
TEST_F(OverlayTest, APartitionThatOutlastsTheProbesHeals) {
  auto online = overlay_.online_nodes();
  std::vector<std::size_t> half(online.begin(), online.begin() + online.size() / 2);
  net_.partition(overlay_.ids(half));
  std::vector<std::size_t> during;
  for (std::size_t from : {half.front(), online.back()}) {
    during.push_back(overlay_.publish(from));
    net_.run_for(30s);
    during.push_back(overlay_.publish(from));
  }
  EXPECT_GT(overlay_.pieces(), 1u);
  net_.heal();
  net_.run_for(12s);
  EXPECT_EQ(overlay_.pieces(), 1u);
  for (std::size_t m : during) EXPECT_EQ(overlay_.delivery(m, online), 1.0) << "message " << m;
  expect_everyone_receives(5);
}

// A third of the members run the engine from before hop counts and
// messages as changes: what either kind publishes reaches every member, and
// no older one is sent a frame it cannot read.
class MixedOverlayTest : public OverlayTest {
 protected:
  MixedOverlayTest()
      : OverlayTest({.seed = 11, .loss = 0.01}, OverlayOptions{.older = [](std::size_t i) { return i % 3 == 0; }}) {}
};

TEST_F(MixedOverlayTest, OlderAndNewerEnginesReceiveEachOthersMessages) {
  EXPECT_EQ(overlay_.pieces(), 1u);
  // Messages long enough to go as changes from their publisher's last, from
  // older and newer members alike.
  std::size_t first = overlay_.messages().size();
  for (std::uint8_t round = 0; round < 2; ++round) {
    for (std::size_t from : {0u, 1u, 3u, 4u}) {
      Bytes message(400, static_cast<std::uint8_t>('a' + from));
      message[399] = round;
      overlay_.publish(from, std::move(message));
      net_.run_for(100ms);
    }
  }
  net_.run_for(3s);
  for (std::size_t m = first; m < overlay_.messages().size(); ++m) {
    EXPECT_EQ(overlay_.delivery(m, overlay_.online_nodes()), 1.0) << "message " << m;
  }
  expect_everyone_receives(10);
  EXPECT_GT(overlay_.frames_by_kind()[18], 0u);  // the newer ones did send changes, named short
  EXPECT_EQ(overlay_.unread_by_older(), 0u);
}

}  // namespace
}  // namespace quor::testing::gossip
