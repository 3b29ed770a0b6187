// A periodic tick for background loops. The first tick is immediate; ticks
// missed while the loop was busy are skipped, not delivered in a burst.
#pragma once

#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::runtime {

class Interval {
 public:
  explicit Interval(Clock::duration period) : period_(period) {}

  // Waits for the next tick and returns its scheduled instant.
  Task<Clock::time_point> tick();

  // Starts the schedule again from now (the next tick is one period away).
  void reset();

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> next_;  // none: the next tick is now
  bool reset_ = false;
};

}  // namespace quor::platform::runtime
