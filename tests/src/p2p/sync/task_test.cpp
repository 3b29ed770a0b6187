// The server's sync task on one node: started once per server, ended when
// its document is not here, and the peers it syncs with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/public_key.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/sync/task.h"
#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;
using namespace std::chrono_literals;

class TaskTest : public HandlerFixture {
 protected:
  void SetUp() override {
    HandlerFixture::SetUp();
    // Hour-long periods keep these timers from firing within a test, so what the tests see comes
    // from a task's start or from an entry they put.
    ctx.timers.tick = 1h;
    ctx.timers.host_follow_up = 1h;
    ctx.timers.first_key_repair = 1h;
  }
  // Polls up to 1500 times with 20ms between, so about 30 seconds at most plus the time `want`
  // takes. The last call after the loop counts a condition that came true during the final sleep.
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(platform::runtime::sleep(20ms));
    }
    return want();
  }
};

// A second task for the same server would send a first connectivity report of its own and handle
// each entry again. The test therefore counts both kinds of event and expects no extras.
TEST_F(TaskTest, ASecondStartHandsItsPeersToTheRunningTask) {
  spawn_message_sync_task(ctx, ns, {});
  ASSERT_TRUE(eventually([&] { return events("peer-connectivity-changed").size() == 1; }));
  EXPECT_EQ(events("peer-connectivity-changed")[0],
            "{\"namespaceId\":\"" + ns_text + "\",\"connectedPeerIds\":[],\"viaHostPeerIds\":[]}");
  // The peer is a freshly made device with neither relay nor direct addresses, so nothing answers
  // for it and the count of connected peers cannot change.
  spawn_message_sync_task(ctx, ns, {platform::net::NodeAddr{Device().author.id().bytes(), std::nullopt, {}}});

  // Our own entry goes through the one running task, once.
  put(node.identity().author(), schema::reaction_key("c1", "m1", "x"), "{}");
  ASSERT_TRUE(eventually([&] { return events("reactions-changed").size() == 1; }));
  // The second entry gives a repeated event for the first one time to show. The wait accepts two
  // or more so that a surplus ends it too, and the exact count is checked afterwards.
  put(node.identity().author(), schema::reaction_key("c1", "m2", "x"), "{}");
  ASSERT_TRUE(eventually([&] { return events("reactions-changed").size() >= 2; }));
  EXPECT_EQ(events("reactions-changed").size(), 2u);
  EXPECT_EQ(events("peer-connectivity-changed").size(), 1u);
  EXPECT_TRUE(state->sync_task_claimed(ns_text));
}

TEST_F(TaskTest, ADocumentThatIsNotHereEndsTheTaskAndFreesItsSlot) {
  // Only an id is generated here and no document is created for it, so the task has nothing to
  // open.
  const auto elsewhere = docs::NamespaceSecret::generate().id();
  const std::string key = elsewhere.to_string();
  spawn_message_sync_task(ctx, elsewhere, {});
  ASSERT_TRUE(eventually([&] { return !log_lines("namespace not found when starting sync task").empty(); }));
  // The log line can be seen before the task has let go of its claim, so the release is waited for
  // separately.
  EXPECT_TRUE(eventually([&] { return !state->sync_task_claimed(key); }));
  EXPECT_NE(log_lines("namespace not found when starting sync task")[0].find("namespace_id=" + key), std::string::npos);
  EXPECT_TRUE(events("peer-connectivity-changed").empty());
  // This start can log a second line only if the first task's slot was really freed; a claim left
  // behind would keep the count at one.
  spawn_message_sync_task(ctx, elsewhere, {});
  EXPECT_TRUE(eventually([&] { return log_lines("namespace not found when starting sync task").size() == 2; }));
}

TEST_F(TaskTest, MemberPeersAreTheOtherDevicesThatWroteMemberEntriesEachOnce) {
  EXPECT_TRUE(member_peers(*state, ns).empty());
  const MasterKey x = MasterKey::generate();
  const MasterKey y = MasterKey::generate();
  const Device a1, a2, b;
  join(x, a1);
  join(x, a2);
  join(y, b);
  // The four entries of other devices now name three distinct ones: a1 twice, a2 and b.
  join(y, a1);  // a1 also claims y: still one peer
  join_here();
  std::vector<std::string> got;
  for (const auto& p : member_peers(*state, ns)) {
    // Peers taken from member entries carry a node id alone, with no address or relay.
    EXPECT_TRUE(p.direct_addresses.empty() && !p.relay_url);
    got.push_back(core::public_key_text(p.node_id));
  }
  // This node's own entry is not expected in the result. Sorting both sides leaves the order open
  // but keeps repeats, so a1 listed twice would still fail.
  std::vector<std::string> want{a1.id(), a2.id(), b.id()};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}


// Notes the thread each connectivity report is sent from, and when.
class ThreadNotingShell : public platform::shell::RecordingShell {
 public:
  struct Report {
    std::string payload;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
  };
  // Reports may arrive on several threads while the test reads them, hence the lock. The payload
  // is copied into the report first because the base class then takes it by move, after the lock
  // is released.
  void emit(std::string_view event, std::string payload_json) override {
    if (event == "peer-connectivity-changed") {
      std::lock_guard lock(mutex_);
      reports_.push_back({payload_json, std::this_thread::get_id(), std::chrono::steady_clock::now()});
    }
    RecordingShell::emit(event, std::move(payload_json));
  }
  // Returns a copy, so callers can walk the list without holding the lock while further reports
  // come in.
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

class ServersTickTest : public TaskTest {
 protected:
  void SetUp() override {
    // The noting shell is put in place before the base set-up runs, so whatever that set-up takes
    // from `shell` is this one.
    shell = noting;
    TaskTest::SetUp();
  }
  std::shared_ptr<ThreadNotingShell> noting = std::make_shared<ThreadNotingShell>();
};

// However many servers run, their ticks wake one thread, which reports
// every server's connectivity in one pass.
TEST_F(ServersTickTest, EveryServersPeriodicReportOfOneTickComesFromOneThread) {
  constexpr auto kTick = 300ms;
  ctx.timers.tick = kTick;
  std::vector<std::string> servers{ns_text};
  spawn_message_sync_task(ctx, ns, {});
  for (int i = 0; i < 11; ++i) {
    auto made = stores.docs->create();
    ASSERT_TRUE(made);
    servers.push_back(made->id().to_string());
    spawn_message_sync_task(ctx, made->id(), {});
  }
  // Each server's first report comes as its task starts; three ticks on.
  const auto count = [&](const std::string& server) {
    const auto all = noting->reports();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.payload.contains(server); });
  };
  ASSERT_TRUE(eventually([&] {
    // Four reports are the one at the task's start plus three ticks. The slowest of the twelve
    // servers decides when the wait ends, so others may have more.
    return std::all_of(servers.begin(), servers.end(), [&](const auto& s) { return count(s) >= 4; });
  }));

  // A tick's reports come within a moment of each other, the next tick's a
  // period later; each tick's from one thread.
  std::set<std::string> started;
  std::vector<std::vector<ThreadNotingShell::Report>> ticks;
  for (const auto& r : noting->reports()) {
    const auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return r.payload.contains(s); });
    ASSERT_NE(server, servers.end());
    // `insert` succeeds only the first time a server is met, so exactly one report per server is
    // left out of the grouping.
    if (started.insert(*server).second) continue;  // its task's own first report
    // A report opens a new group when it comes more than 100ms after the first of the current
    // group. Reports at 0, 5, 20 and 300ms give {0, 5, 20} and {300}. Measuring from the group's
    // front keeps a slow trickle from stretching one group without end.
    if (ticks.empty() || r.at - ticks.back().front().at > kTick / 3) ticks.emplace_back();
    ticks.back().push_back(r);
  }
  // Keeps the loop below from passing with too few groups to compare.
  ASSERT_GE(ticks.size(), 3u);
  for (std::size_t t = 0; t < ticks.size(); ++t) {
    // The threads are gathered per tick, so different ticks may use different threads without
    // failing.
    std::set<std::thread::id> threads;
    for (const auto& r : ticks[t]) threads.insert(r.thread);
    EXPECT_EQ(threads.size(), 1u) << "tick " << t << " of " << ticks[t].size() << " reports";
  }
}

}  // namespace
}  // namespace quor::p2p::sync::testing
