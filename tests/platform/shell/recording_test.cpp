#include "platform/shell/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace quor::platform::shell {
namespace {

using namespace std::chrono_literals;

// Waits are woken by the event that completes them only: each waiter still
// wakes at its own count, whatever else is sent meanwhile, and one whose
// count is never reached runs out its time.
TEST(RecordingShellTest, EachWaitWakesAtItsOwnCount) {
  RecordingShell shell;
  auto three = std::async(std::launch::async, [&] { return shell.wait_emitted("message-received", 3, 60s); });
  auto five = std::async(std::launch::async, [&] { return shell.wait_emitted("message-received", 5, 60s); });
  for (int i = 0; i < 3; ++i) {
    shell.emit("doc-synced", "null");
    shell.emit("message-received", std::to_string(i));
  }
  EXPECT_TRUE(three.get());
  EXPECT_EQ(five.wait_for(50ms), std::future_status::timeout);
  shell.emit("message-received", "3");
  shell.emit("message-received", "4");
  EXPECT_TRUE(five.get());
  // Reached already: no wait at all.
  EXPECT_TRUE(shell.wait_emitted("doc-synced", 3, 0ms));
  EXPECT_FALSE(shell.wait_emitted("doc-synced", 4, 20ms));
  EXPECT_FALSE(shell.wait_emitted("never-sent", 1, 20ms));
}

// An event for one window is waited for by "label:event", and wakes its
// waiter as soon as it is sent.
TEST(RecordingShellTest, AnEventForOneWindowWakesItsWait) {
  RecordingShell shell;
  auto sent = std::async(std::launch::async, [&] { return shell.wait_emitted("main:graph", 1, 60s); });
  EXPECT_EQ(sent.wait_for(50ms), std::future_status::timeout);
  shell.emit_to("main", "graph", "{}");
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(shell.wait_emitted("graph", 1, 0ms));
}

}  // namespace
}  // namespace quor::platform::shell
