// Standard servers taken up, and their invites listed and withdrawn through the
// fake instance.
#include "src/standard/servers.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::servers {
namespace {

namespace cs = core::standard;
using core::schema::dto::InviteView;
using quor::testing::standard::FakeInstance;

class StandardServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    state->standard().use_http(
        std::make_unique<platform::http::Client>(platform::http::ClientOptions{.user_agent = "Quor/0.0.72"}));
    fake = FakeInstance::start(runtime.executor());
    const auto server = fake->add_server(state->account_id(), "Home");
    record = {server.id, fake->url(), false};
    state->standard().registry().add_server(server.id, fake->url());
  }
  cs::Invite invite(std::string id, std::uint64_t issued_at, bool revoked = false) {
    return {.id = std::move(id), .issued_at = issued_at, .issued_by = state->account_id(), .revoked = revoked,
            .live = !revoked};
  }
  std::vector<std::string> ids(const std::vector<InviteView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.id);
    return out;
  }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord record;
};

TEST_F(StandardServersTest, TakingUpAServerRecordsItAgainCachesItAndShowsIt) {
  auto& registry = state->standard().registry();
  registry.add_server(record.id, "https://old.example");
  ASSERT_TRUE(registry.mark_removed(record.id));
  const cs::Server made{record.id, "Home", "owner-acct", 3};
  const auto view = take(*state, fake->url(), made);
  EXPECT_FALSE(view.removed);
  EXPECT_EQ(view.instance, fake->url());
  EXPECT_EQ(view.name, "Home");
  EXPECT_EQ(registry.server(record.id), (ServerRecord{record.id, fake->url(), false}));
  EXPECT_EQ(state->standard().cache().server(record.id), made);
}

TEST_F(StandardServersTest, StandingInvitesNewestFirstEachLettingPeopleStraightIn) {
  EXPECT_TRUE(runtime.block_on(list_invites(*state, record)).value().empty());
  fake->add_invite(record.id, invite("old", 100));
  fake->add_invite(record.id, invite("gone", 500, true));
  fake->add_invite(record.id, invite("new", 300));
  fake->add_invite(record.id, invite("also-new", 300));
  auto listed = runtime.block_on(list_invites(*state, record));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"new", "also-new", "old"}));
  const InviteView& first = listed->front();
  EXPECT_EQ(first.approval, core::schema::InviteApproval::automatic);
  EXPECT_FALSE(first.expires_at);
  EXPECT_FALSE(first.max_uses);
  EXPECT_TRUE(first.live);
  EXPECT_EQ(ids(runtime.block_on(invites(*state, record)).value()),
            (std::vector<std::string>{"old", "gone", "new", "also-new"}));
}

TEST_F(StandardServersTest, WithdrawingSendsTheIdAsOneSegmentAndAnswersTheInviteAfterwards) {
  fake->add_invite(record.id, invite("a b/é", 100));
  auto revoked = runtime.block_on(revoke_invite(*state, record, "a b/é"));
  ASSERT_TRUE(revoked) << revoked.error().display();
  EXPECT_EQ(revoked->id, "a b/é");
  EXPECT_TRUE(revoked->revoked);
  EXPECT_EQ(fake->count("DELETE", "/v1/servers/" + record.id.as_str() + "/invites/a%20b%2F%C3%A9"), 1u);

  fake->add_invite(record.id, invite("x", 100));
  fake->drop_revoked_invites();
  auto dropped = runtime.block_on(revoke_invite(*state, record, "x"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display(), "not found: that invite");

  auto unknown = runtime.block_on(revoke_invite(*state, record, "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: no such invite");
}

TEST_F(StandardServersTest, AnInstanceRefusingTwiceEndsInAPermissionError) {
  fake->refuse_sessions(2);
  auto listed = runtime.block_on(list_invites(*state, record));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "permission denied: that session has ended; sign in again");
  EXPECT_EQ(fake->count("GET", "/v1/servers/" + record.id.as_str() + "/invites"), 2u);
}

}  // namespace
}  // namespace quor::standard::servers
