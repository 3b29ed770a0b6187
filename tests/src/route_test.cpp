/*
 * Checks that a server id or a friend's account is routed either to the private side or to a
 * Standard server. SetUp registers two Standard servers, one of them marked removed, and one
 * Standard friend; the tests pass ids to server and friend_of and take the result through
 * as_private. A private route hands back its id there, while a Standard one gives an error that
 * names its instance.
 */
#include "src/route.h"

#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/state/app_state.h"

namespace quor::route {
namespace {

using quor::testing::make_state;
using quor::testing::TempDir;

const std::string kKnown = "std-0123456789abcdef0123456789abcdef";
const std::string kRemoved = "std-ffffffffffffffffffffffffffffffff";

class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = make_state(dir_.path());
    auto& reg = state_->standard().registry();
    // The error text drops the scheme but keeps port and path, so this one reads
    // chat.example.org:8443/base.
    reg.add_server(*core::standard::ServerId::from_str(kKnown), "https://chat.example.org:8443/base");
    reg.add_server(*core::standard::ServerId::from_str(kRemoved), "chat.example.org");
    reg.mark_removed(*core::standard::ServerId::from_str(kRemoved));
    reg.add_friend("acct-std", "https://chat.example.org");
  }
  TempDir dir_;
  std::shared_ptr<p2p::state::AppState> state_;
};

TEST_F(RouteTest, Servers) {
  // This id is never added to the state: a private route does not need the server to be known.
  std::string ns = platform::docs::NamespaceSecret::generate().id().to_string();
  auto p = server(*state_, ns);
  ASSERT_TRUE(p);
  auto bytes = std::move(*p).as_private();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->to_string(), ns);

  auto s = server(*state_, kKnown);
  ASSERT_TRUE(s);
  ASSERT_TRUE(std::holds_alternative<Server::Standard>(s->value()));
  auto refused = std::move(*s).as_private();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "this is a Standard server, on chat.example.org:8443/base, and this version of Quor cannot do that on one yet");

  // Removed servers still route to their instance.
  auto removed = server(*state_, kRemoved);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(std::get<Server::Standard>(removed->value()).record.removed);
  EXPECT_EQ(std::move(*removed).as_private().error().display(),
            "this is a Standard server, on chat.example.org, and this version of Quor cannot do that on one yet");
}

TEST_F(RouteTest, Refusals) {
  // The first five fail on their form: too few digits, upper-case digits, no digits, 64 characters
  // that are not hexadecimal, and nothing at all. The last is well formed and fails only for want
  // of a record.
  struct Case {
    std::string id, display;
  } cases[] = {
      {"std-0123", "invalid server id"},
      {"std-0123456789ABCDEF0123456789ABCDEF", "invalid server id"},
      {"std", "invalid server id"},
      {std::string(64, 'g'), "invalid server id"},
      {"", "invalid server id"},
      {"std-00000000000000000000000000000000", "not found: that server is not on this device"},
  };
  for (const auto& c : cases) {
    auto r = server(*state_, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().display(), c.display) << c.id;
  }
  EXPECT_EQ(server(*state_, "std-00000000000000000000000000000000").error().kind(),
            error::AppError::Kind::kNotFound);
}

TEST_F(RouteTest, Friends) {
  // An account that the registry does not hold counts as private.
  EXPECT_TRUE(friend_of(*state_, "acct-p2p").as_private());
  auto refused = friend_of(*state_, "acct-std").as_private();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "this is a Standard server, on chat.example.org, and this version of Quor cannot do that on one yet");
}

}  // namespace
}  // namespace quor::route
