// The server's sync task on one node: started once per server, ended when
// its document is not here, and the peers it syncs with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
    ctx.timers.tick = 1h;
    ctx.timers.host_follow_up = 1h;
    ctx.timers.first_key_repair = 1h;
  }
  bool eventually(const std::function<bool()>& want) {
    for (int i = 0; i < 1500; ++i) {
      if (want()) return true;
      rt.block_on(platform::runtime::sleep(20ms));
    }
    return want();
  }
};

TEST_F(TaskTest, ASecondStartHandsItsPeersToTheRunningTask) {
  spawn_message_sync_task(ctx, ns, {});
  ASSERT_TRUE(eventually([&] { return events("peer-connectivity-changed").size() == 1; }));
  EXPECT_EQ(events("peer-connectivity-changed")[0],
            "{\"namespaceId\":\"" + ns_text + "\",\"connectedPeerIds\":[],\"viaHostPeerIds\":[]}");
  spawn_message_sync_task(ctx, ns, {platform::net::NodeAddr{Device().author.id().bytes(), std::nullopt, {}}});

  // Our own entry goes through the one running task, once.
  put(node.identity().author(), schema::reaction_key("c1", "m1", "x"), "{}");
  ASSERT_TRUE(eventually([&] { return events("reactions-changed").size() == 1; }));
  put(node.identity().author(), schema::reaction_key("c1", "m2", "x"), "{}");
  ASSERT_TRUE(eventually([&] { return events("reactions-changed").size() >= 2; }));
  EXPECT_EQ(events("reactions-changed").size(), 2u);
  EXPECT_EQ(events("peer-connectivity-changed").size(), 1u);
  EXPECT_TRUE(state->sync_task_claimed(ns_text));
}

TEST_F(TaskTest, ADocumentThatIsNotHereEndsTheTaskAndFreesItsSlot) {
  const auto elsewhere = docs::NamespaceSecret::generate().id();
  const std::string key = elsewhere.to_string();
  spawn_message_sync_task(ctx, elsewhere, {});
  ASSERT_TRUE(eventually([&] { return !log_lines("namespace not found when starting sync task").empty(); }));
  EXPECT_TRUE(eventually([&] { return !state->sync_task_claimed(key); }));
  EXPECT_NE(log_lines("namespace not found when starting sync task")[0].find("namespace_id=" + key), std::string::npos);
  EXPECT_TRUE(events("peer-connectivity-changed").empty());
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
  join(y, a1);  // a1 also claims y: still one peer
  join_here();
  std::vector<std::string> got;
  for (const auto& p : member_peers(*state, ns)) {
    EXPECT_TRUE(p.direct_addresses.empty() && !p.relay_url);
    got.push_back(core::public_key_text(p.node_id));
  }
  std::vector<std::string> want{a1.id(), a2.id(), b.id()};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quor::p2p::sync::testing
