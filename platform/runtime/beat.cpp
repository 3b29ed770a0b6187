/*
 * Runs registered callbacks from one timer task per period within an execution context. Joining
 * adds an entry to the period's schedule and spawns the task if none is running; each tick then
 * collects the due entries under the schedule's mutex and calls them after unlocking it. Dropping
 * a registration marks its entry dead and erases it, and the task ends at the first tick that
 * finds no entries. The running flag changes only under that mutex, which keeps a schedule to one
 * timer task.
 */
#include "platform/runtime/beat.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "platform/runtime/interval.h"
#include "platform/runtime/spawn.h"

namespace quor::platform::runtime {

namespace detail {

struct BeatWork {
  std::function<void()> run;
  Clock::time_point earliest;
  // Atomic because a pass reads it without the schedule's mutex while leave() may be clearing it.
  std::atomic<bool> live{true};
};

struct BeatSchedule {
  BeatSchedule(Executor pool, Clock::duration every) : executor(std::move(pool)), period(every) {}

  const Executor executor;
  const Clock::duration period;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<BeatWork>> work;
  std::uint64_t next_id = 1;
  bool running = false;  // its timer's task is alive
};

// The schedules of one run time, one per period; they go with it.
class BeatSchedules : public boost::asio::execution_context::service {
 public:
  using key_type = BeatSchedules;
  static inline boost::asio::execution_context::id id;

  explicit BeatSchedules(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  std::shared_ptr<BeatSchedule> of(const Executor& pool, Clock::duration period) {
    std::lock_guard lock(mutex_);
    auto& schedule = by_period_[period.count()];
    if (!schedule) schedule = std::make_shared<BeatSchedule>(pool, period);
    return schedule;
  }

 private:
  void shutdown() override {}

  std::mutex mutex_;
  std::map<Clock::rep, std::shared_ptr<BeatSchedule>> by_period_;
};

}  // namespace detail

namespace {

// Marks the schedule as without a timer however its task ends (its run time
// stopping included), so the next registration starts one. A beat that ends
// for want of work says so itself, under the lock it looked under.
struct Stopped {
  detail::BeatSchedule& schedule;
  bool said = false;
  ~Stopped() {
    // Once keep_beat has unlocked, a join may already have set running for a successor; clearing
    // it again would let a further join start a second timer.
    if (said) return;
    std::lock_guard lock(schedule.mutex);
    schedule.running = false;
  }
};

Task<void> keep_beat(std::shared_ptr<detail::BeatSchedule> schedule) {
  Stopped stopped{*schedule};
  Interval ticks(schedule->period, Phase::kShared);
  co_await ticks.tick();  // the immediate one
  for (;;) {
    const Clock::time_point at = co_await ticks.tick();
    std::vector<std::shared_ptr<detail::BeatWork>> due;
    {
      std::lock_guard lock(schedule->mutex);
      // Checked and cleared under one lock, so a concurrent join either has its work seen here or
      // finds running false and starts a new task.
      if (schedule->work.empty()) {
        schedule->running = false;
        stopped.said = true;
        co_return;
      }
      due.reserve(schedule->work.size());
      // With a period of 10 s, work joined at 12 s has earliest 17 and runs at tick 20; joined at
      // 16 s it has 21 and waits for tick 30.
      for (const auto& [id, work] : schedule->work)
        if (work->earliest <= at) due.push_back(work);
    }
    // Called unlocked, so work may itself join or drop registrations; the copied pointers keep
    // erased entries alive, and live skips those dropped since collection.
    for (const auto& work : due)
      if (work->live.load()) work->run();
  }
}

}  // namespace

Beat::Registration Beat::join(const Executor& executor, Clock::duration period, std::function<void()> work) {
  Executor pool = pool_executor(executor);
  auto& context = boost::asio::query(pool, boost::asio::execution::context);
  auto schedule = boost::asio::use_service<detail::BeatSchedules>(context).of(pool, period);
  auto entry = std::make_shared<detail::BeatWork>();
  entry->run = std::move(work);
  // As the first tick of a shared-phase interval: half a period on at least.
  entry->earliest = Clock::now() + period / 2;
  std::uint64_t id = 0;
  bool start = false;
  {
    std::lock_guard lock(schedule->mutex);
    id = schedule->next_id++;
    schedule->work.emplace(id, std::move(entry));
    start = !std::exchange(schedule->running, true);
  }
  if (start) spawn(pool, keep_beat(schedule));
  return Registration(std::move(schedule), id);
}

Beat::Registration::Registration(std::shared_ptr<detail::BeatSchedule> schedule, std::uint64_t id)
    : schedule_(std::move(schedule)), id_(id) {}

Beat::Registration::Registration(Registration&& other) noexcept
    : schedule_(std::move(other.schedule_)), id_(std::exchange(other.id_, 0)) {}

Beat::Registration& Beat::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Without this the old work would stay scheduled with no registration left to remove it.
    leave();
    schedule_ = std::move(other.schedule_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Beat::Registration::~Registration() { leave(); }

void Beat::Registration::leave() {
  if (!schedule_) return;
  {
    std::lock_guard lock(schedule_->mutex);
    if (auto it = schedule_->work.find(id_); it != schedule_->work.end()) {
      it->second->live.store(false);
      schedule_->work.erase(it);
    }
  }
  schedule_.reset();
}

}  // namespace quor::platform::runtime
