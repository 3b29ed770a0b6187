/*
 * Runs the short invite commands against a registry started on the local machine, whose address
 * the fixture passes through an environment variable. One test follows an invite from sharing
 * through listing to revoking, using the lookup from the first reply in the later calls. The other
 * sends bad arguments and checks that the registry received no request.
 */
#include "src/commands/short_invite.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/json/record.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/registry_client.h"
#include "tests/src/commands/call.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::short_invite {
namespace {

namespace json = formats::json;

class ShortInviteCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    // The registry has to run first, because its URL goes into the variable that is set next.
    registry = quor::testing::LocalRegistry::start(rt.executor());
    ::setenv(registry::kRegistryVariable, registry->url().c_str(), 1);
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  void TearDown() override {
    CommandTest::TearDown();
    ::unsetenv(registry::kRegistryVariable);
  }

  // Declared before the registry, so it is destroyed after it: members go in reverse order, and
  // the registry was started on this runtime's executor.
  platform::runtime::Runtime rt{{.worker_threads = 1}};
  std::unique_ptr<quor::testing::LocalRegistry> registry;
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(ShortInviteCommands, ShareListAndRevokeThroughThePage) {
  const std::string reply = call("share_short_invite", R"({"invite":"quor-join:x","expiresAt":null,"uses":2})");
  auto shared = json::read<registry::SharedShortInvite>(reply);
  ASSERT_TRUE(shared) << reply;
  EXPECT_TRUE(reply.starts_with(R"({"code":")")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(,"usesLeft":2})")) << reply;

  // The creation time is not in the share reply, so it is taken from the registry's own copy for
  // the exact comparison with the list.
  const auto kept = registry->short_invite(shared->lookup);
  ASSERT_TRUE(kept);
  EXPECT_EQ(call("list_short_invites"), R"([{"lookup":")" + shared->lookup + R"(","expiresAt":)" +
                                            std::to_string(shared->expires_at) + R"(,"usesLeft":2,"opened":0,"createdAt":)" +
                                            std::to_string(kept->created_at) + "}]");
  EXPECT_EQ(call("revoke_short_invite", R"({"lookup":")" + shared->lookup + R"("})"), "null");
  EXPECT_EQ(call("list_short_invites"), "[]");
  // Refused for its form, with a message of its own and not as an unknown invite.
  EXPECT_EQ(call("revoke_short_invite", R"({"lookup":"abc"})"), "rejected: that is not a short invite");
}

TEST_F(ShortInviteCommands, ArgumentsAreCheckedBeforeTheRegistryIsAsked) {
  struct Case {
    std::string command;
    std::string args;
    std::string rejection;
  };
  // The limits are a negative time, a fractional one, and 4294967296, which is 2^32 and so one
  // more than an unsigned 32-bit count can hold.
  for (const Case& c : {
           Case{"share_short_invite", "{}", "share_short_invite needs the argument invite"},
           Case{"share_short_invite", R"({"invite":"x","expiresAt":-1})",
                "the argument expiresAt of share_short_invite does not fit: "},
           Case{"share_short_invite", R"({"invite":"x","expiresAt":1.5})",
                "the argument expiresAt of share_short_invite does not fit: "},
           Case{"share_short_invite", R"({"invite":"x","uses":4294967296})",
                "the argument uses of share_short_invite does not fit: "},
           Case{"revoke_short_invite", "{}", "revoke_short_invite needs the argument lookup"},
       }) {
    const std::string answer = call(c.command, c.args);
    EXPECT_TRUE(answer.starts_with("rejected: " + c.rejection)) << c.args << " gave " << answer;
  }
  // The registry records what it is asked, so an empty list proves that each rejection happened
  // locally.
  EXPECT_TRUE(registry->requests().empty());
}

}  // namespace
}  // namespace quor::commands::short_invite
