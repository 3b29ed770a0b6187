#include "platform/shell/allocator_rest.h"

#include <dlfcn.h>
#include <jsc/jsc.h>

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

// The engine this program is built against keeps the setting; an update
// that drops or renames it would let the allocator's threads wake ten times
// a second again without a word, so this fails instead.
TEST(AllocatorRestTest, TheEnginesAllocatorRestsAfterASecondWithoutWork) {
  // Loaded as a window's process loads it, through the script engine.
  ASSERT_NE(jsc_get_major_version(), 0u);
  auto* timeout = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
  ASSERT_NE(timeout, nullptr) << "the engine's allocator has no rest setting by that name";
  EXPECT_GT(*timeout, kAllocatorRestAfterMs);  // the engine's own, before
  ASSERT_TRUE(rest_allocator_soon());
  EXPECT_EQ(*timeout, kAllocatorRestAfterMs);
}

}  // namespace
}  // namespace quor::platform::shell
