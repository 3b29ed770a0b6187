// A periodic tick for background loops. The first tick is immediate; ticks
// missed while the loop was busy are skipped, not delivered in a burst.
#pragma once

#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::runtime {

// Where the ticks after the immediate first one fall.
enum class Phase {
  // One period after the first tick, and every period from there.
  kOwn,
  // On the multiples of the period on the steady clock, which every loop
  // shares: however many loops run with one period (or multiples of it),
  // they wake the process at the same instants rather than each at its own.
  // The first tick after the immediate one comes half a period to one and a
  // half periods on.
  kShared,
};

class Interval {
 public:
  explicit Interval(Clock::duration period, Phase phase = Phase::kOwn) : period_(period), phase_(phase) {}

  // Waits for the next tick and returns its scheduled instant.
  Task<Clock::time_point> tick();

  // Starts the schedule again from now (the next tick is one period away,
  // or the shared instant nearest to that).
  void reset();

 private:
  Clock::time_point first_due(Clock::time_point now) const;

  Clock::duration period_;
  Phase phase_;
  std::optional<Clock::time_point> next_;  // none: the next tick is now
  bool reset_ = false;
};

}  // namespace quor::platform::runtime
