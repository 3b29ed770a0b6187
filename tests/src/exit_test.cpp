#include "src/exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/runtime/timeout.h"

namespace quor::exit {
namespace {

using namespace std::chrono_literals;
namespace runtime = platform::runtime;
using Clock = std::chrono::steady_clock;

// What a step did: whether it ran to its end, and whether its frame is gone
// (a cancelled step unwinds rather than running on after the exit).
struct Trace {
  std::atomic<bool> finished{false};
  std::atomic<bool> unwound{false};
};

struct Unwinds {
  std::shared_ptr<Trace> trace;
  ~Unwinds() { trace->unwound = true; }
};

runtime::Task<void> slow_leave(std::shared_ptr<Trace> trace, Clock::duration takes) {
  Unwinds guard{trace};
  co_await runtime::sleep(takes);
  trace->finished = true;
}

runtime::Task<Status> slow_stop(std::shared_ptr<Trace> trace, Clock::duration takes) {
  Unwinds guard{trace};
  co_await runtime::sleep(takes);
  trace->finished = true;
  co_return fail("a peer did not answer");
}

TEST(Depart, AStuckCallIsAbandonedAndTheNodeStopStillGetsItsTime) {
  auto leave = std::make_shared<Trace>(), stop = std::make_shared<Trace>();
  Departure steps{
      .leave_call = [leave] { return slow_leave(leave, 1h); },
      .stop_node = [stop] { return slow_stop(stop, 2500ms); },  // longer than what the call left over
  };
  auto started = Clock::now();
  depart(steps);
  EXPECT_GE(Clock::now() - started, kLeaveCallLimit + 2500ms);
  EXPECT_FALSE(leave->finished);
  EXPECT_TRUE(leave->unwound);
  EXPECT_TRUE(stop->finished);  // a failed stop is only logged
}

TEST(Depart, AStuckNodeStopIsAbandonedAtItsLimitAndTheFilesStillSettle) {
  auto leave = std::make_shared<Trace>(), stop = std::make_shared<Trace>();
  bool settled = false;
  Departure steps{
      .leave_call = [leave] { return slow_leave(leave, 0ms); },
      .stop_node = [stop] { return slow_stop(stop, 1h); },
      .settle_files = [&settled] { settled = true; },
  };
  auto started = Clock::now();
  depart(steps);
  EXPECT_GE(Clock::now() - started, kStopNodeLimit);
  EXPECT_TRUE(leave->finished);
  EXPECT_FALSE(stop->finished);
  EXPECT_TRUE(stop->unwound);
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace quor::exit
