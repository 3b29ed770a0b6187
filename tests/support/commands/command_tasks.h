// Page calls run on the application's run time, not on the test's: the tasks
// they leave behind (a server's sync, key repair, couriers) hold the shell,
// its state and so the node, whose sockets belong to the test's run time.
// A test ends them before its nodes stop and its run time goes; one left to
// finish later would close those sockets on a run time already destroyed.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "src/lib.h"

namespace quor::commands::testing {

inline void end_command_tasks() {
  EXPECT_TRUE(run::runtime().abort_tasks(std::chrono::seconds(10))) << "a command's task would not stop";
}

}  // namespace quor::commands::testing
