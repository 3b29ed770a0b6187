#include "src/p2p/dm.h"

#include <gtest/gtest.h>

#include "src/p2p/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::dm {
namespace {

using platform::docs::NamespaceId;

TEST(DmHalves, OursAlwaysThenTheirsWhenItsRecordNamesAUsableOne) {
  testing::TempDir dir;
  auto state = testing::make_state(dir.path());
  ASSERT_TRUE(state);
  const std::string alice(64, 'a'), bob(64, 'b'), carol(64, 'c');
  const auto theirs = platform::docs::NamespaceSecret::generate().id();
  ASSERT_TRUE(state->remember_friend({.account = alice, .dm_namespace = theirs.to_string()}));
  ASSERT_TRUE(state->remember_friend({.account = bob, .dm_namespace = "not a namespace"}));

  auto with_alice = both_halves(*state, alice);
  ASSERT_EQ(with_alice.size(), 2u);
  EXPECT_EQ(with_alice[1], theirs);
  EXPECT_EQ(both_halves(*state, bob).size(), 1u);
  auto with_carol = both_halves(*state, carol);  // no record at all
  ASSERT_EQ(with_carol.size(), 1u);

  // Our half is derived, the same on every call and apart per friend.
  EXPECT_EQ(both_halves(*state, alice)[0], with_alice[0]);
  EXPECT_NE(with_alice[0], with_carol[0]);
  EXPECT_NE(with_alice[0], both_halves(*state, bob)[0]);
}

}  // namespace
}  // namespace quor::p2p::dm
