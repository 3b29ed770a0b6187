#include "platform/shell/gc_markers.h"

#include <jsc/jsc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

// The engine names its marking helpers so.
int marking_helpers() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "HeapHelper") ++count;
  }
  return count;
}

// Enough garbage that the engine collects several times over.
void collect_in_a_fresh_engine() {
  JSCContext* context = jsc_context_new();
  JSCValue* done = jsc_context_evaluate(
      context, "let keep = []; for (let i = 0; i < 400000; i++) { keep.push({i, s: 'x' + i}); if (keep.length > 50000) keep = []; } 1",
      -1);
  ASSERT_TRUE(jsc_value_is_number(done));
  g_object_unref(done);
  g_object_unref(context);
}

// Each case runs in a process of its own: the engine reads the setting once,
// as it starts.
TEST(GcMarkersTest, TheEngineCollectsWithoutHelperThreads) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the engine marks on one thread anyway";
  ::unsetenv(kGcMarkersVariable);
  mark_on_one_thread();
  EXPECT_STREQ(std::getenv(kGcMarkersVariable), "1");
  collect_in_a_fresh_engine();
  EXPECT_EQ(marking_helpers(), 0);
}

TEST(GcMarkersTest, ANumberAlreadySetIsKept) {
  ::setenv(kGcMarkersVariable, "3", 1);
  mark_on_one_thread();
  EXPECT_STREQ(std::getenv(kGcMarkersVariable), "3");
}

}  // namespace
}  // namespace quor::platform::shell
