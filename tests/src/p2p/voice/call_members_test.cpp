// Who takes part in a carried call of a Standard server: the instance's
// member list decides, from the cache while it names the device, else asked
// once, against the fake instance and a real application state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/standard/standard.h"
#include "tests/support/http/server.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::voice {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;

class StandardCallMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    server = fake->add_server(state->account_id(), "Home").id;
    members_path = "/v1/servers/" + server.as_str() + "/members";
    fake->add_member(server, {.account = "alice", .username = "alice", .devices = {"alice-laptop"}});
  }
  bool member(const std::string& device, const std::string& account) {
    return runtime.block_on(forward::is_call_member(*state, server.as_str(), device, account));
  }
  std::size_t fetches() const { return fake->count("GET", members_path); }
  const standard::cache::Cache& cached() const { return state->standard().cache(); }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  cs::ServerId server;
  std::string members_path;
};

TEST_F(StandardCallMembers, AServerThisDeviceDoesNotKnowHasNoMembersAndIsNotAsked) {
  EXPECT_FALSE(member("alice-laptop", "alice"));
  EXPECT_EQ(fetches(), 0u);
}

TEST_F(StandardCallMembers, TheCachedListAnswersFirstAndAMissAsksTheInstanceOnce) {
  state->standard().registry().add_server(server, fake->url());
  // Not cached yet: fetched, and the list is kept.
  EXPECT_TRUE(member("alice-laptop", "alice"));
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(cached().members(server), fake->members(server));

  const struct {
    const char* device;
    const char* account;
    bool member;
    std::size_t fetches;  // after the question
  } rows[] = {
      {"alice-laptop", "alice", true, 1},   // from the cache, no request
      {"alice-phone", "alice", false, 2},   // not in the list, asked again: still not
      {"alice-laptop", "mallory", false, 3},  // the device is tied to another account
      {"", "alice", false, 4},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(member(row.device, row.account), row.member) << row.device << " " << row.account;
    EXPECT_EQ(fetches(), row.fetches) << row.device << " " << row.account;
  }

  // A device added since: one fetch finds it.
  fake->add_member(server, {.account = "bob", .username = "bob", .devices = {"bob-desk", "bob-phone"}});
  EXPECT_TRUE(member("bob-phone", "bob"));
  EXPECT_EQ(fetches(), 5u);
  EXPECT_TRUE(member("bob-desk", "bob"));
  EXPECT_EQ(fetches(), 5u);
}

TEST_F(StandardCallMembers, AFailedFetchAnswersNoAndKeepsWhatWasCached) {
  state->standard().registry().add_server(server, fake->url());
  ASSERT_TRUE(member("alice-laptop", "alice"));
  const auto before = cached().members(server);
  fake->add_member(server, {.account = "bob", .username = "bob", .devices = {"bob-desk"}});
  fake->fault(members_path, {.status = 503, .body = "busy"});
  EXPECT_FALSE(member("bob-desk", "bob"));
  EXPECT_EQ(cached().members(server), before);
  // The cached member is still one.
  EXPECT_TRUE(member("alice-laptop", "alice"));
  // The instance answers again: bob is found.
  EXPECT_TRUE(member("bob-desk", "bob"));
}

TEST_F(StandardCallMembers, AnIdThatIsNoStandardIdIsNoMember) {
  state->standard().registry().add_server(server, fake->url());
  EXPECT_FALSE(runtime.block_on(forward::is_call_member(*state, "std-NOT-HEX", "alice-laptop", "alice")));
  EXPECT_EQ(fetches(), 0u);
}

}  // namespace
}  // namespace quor::p2p::voice
