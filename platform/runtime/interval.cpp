#include "platform/runtime/interval.h"

namespace quor::platform::runtime {

Task<Clock::time_point> Interval::tick() {
  auto now = Clock::now();
  if (reset_) {
    next_ = now + period_;
    reset_ = false;
  }
  if (!next_) {
    next_ = now + period_;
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

}  // namespace quor::platform::runtime
