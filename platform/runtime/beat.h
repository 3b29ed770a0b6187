// One timer for all the periodic work of one period: at each tick the work
// registered for that period runs in one pass, one piece after another, on
// one thread. A timer per loop would wake the loops one by one, and a batch
// of ready handlers spreads over every thread of the pool; a hundred
// servers' beats then wake the whole pool where one thread has the work of a
// fraction of a millisecond.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::runtime {

namespace detail {
struct BeatSchedule;
}

class Beat {
 public:
  // Keeps its work on the beat until it is dropped; once the drop has
  // returned the work is not started again (a pass already running may be
  // finishing it on another thread).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Beat;
    Registration(std::shared_ptr<detail::BeatSchedule> schedule, std::uint64_t id);
    void leave();

    std::shared_ptr<detail::BeatSchedule> schedule_;
    std::uint64_t id_ = 0;
  };

  // Runs `work` on the pool behind `executor` on the multiples of `period`
  // on the steady clock, which every piece of work of that period shares,
  // the first at least half a period from now (as `Phase::kShared` ticks).
  // The work must be short and must not wait: it starts tasks for anything
  // longer. A beat with nothing left on it stops its timer.
  static Registration join(const Executor& executor, Clock::duration period, std::function<void()> work);
};

}  // namespace quor::platform::runtime
