/*
 * Checks that a store keyed by type gives null before anything is registered, keeps the first
 * object of a type and refuses a second by returning false.
 */
#include "platform/shell/state.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::platform::shell {
namespace {

TEST(ManagedState, FirstRegistrationWins) {
  ManagedState state;
  EXPECT_EQ(state.get<std::string>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<std::string>("first")));
  EXPECT_FALSE(state.manage(std::make_shared<std::string>("second")));
  EXPECT_EQ(*state.get<std::string>(), "first");
  // Types are kept apart.
  EXPECT_TRUE(state.manage(std::make_shared<int>(7)));
  EXPECT_EQ(*state.get<int>(), 7);
}

}  // namespace
}  // namespace quor::platform::shell
