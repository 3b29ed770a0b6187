#include "platform/shell/allocator_rest.h"

#include <dlfcn.h>
#include <jsc/jsc.h>

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

// The engine this program is built against keeps the settings; an update
// that drops or renames them would let the allocator's threads wake ten
// times a second again without a word, so this fails instead.
TEST(AllocatorRestTest, TheEnginesAllocatorLooksOnceASecondAndRestsAfterASecondWithoutWork) {
  // Loaded as a window's process loads it, through the script engine.
  ASSERT_NE(jsc_get_major_version(), 0u);
  auto* rest = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  ASSERT_NE(rest, nullptr) << "the engine's allocator has no rest setting by that name";
  ASSERT_NE(period, nullptr) << "the engine's allocator has no period setting by that name";
  // The engine's own, before.
  EXPECT_GT(*rest, kAllocatorRestAfterMs);
  EXPECT_LT(*period, kAllocatorLookEveryMs);
  ASSERT_TRUE(rest_allocator_soon());
  EXPECT_EQ(*rest, kAllocatorRestAfterMs);
  EXPECT_EQ(*period, kAllocatorLookEveryMs);
}

}  // namespace
}  // namespace quor::platform::shell
