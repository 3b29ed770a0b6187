#include "platform/runtime/interval.h"

namespace quor::platform::runtime {

Task<Clock::time_point> Interval::tick() {
  auto now = Clock::now();
  if (reset_) {
    next_ = first_due(now);
    reset_ = false;
  }
  if (!next_) {
    next_ = first_due(now);
    co_return now;
  }
  auto due = *next_;
  if (due > now) {
    co_await sleep_until(due);
    now = Clock::now();
  }
  // Skip the ticks missed while the caller was busy.
  auto next = due + period_;
  if (next <= now) next = now + period_ - (now - due) % period_;
  next_ = next;
  co_return due;
}

void Interval::reset() { reset_ = true; }

Clock::time_point Interval::first_due(Clock::time_point now) const {
  if (phase_ == Phase::kOwn || period_ <= Clock::duration::zero()) return now + period_;
  // The first multiple of the period at least half a period on.
  const Clock::time_point earliest = now + period_ / 2;
  const Clock::duration past = earliest.time_since_epoch() % period_;
  return past == Clock::duration::zero() ? earliest : earliest + (period_ - past);
}

}  // namespace quor::platform::runtime
