// Wakes every task waiting on a condition guarded by the caller's own lock.
// A waiter checks its predicate and subscribes under that lock, releases it,
// then awaits; a change made after the check always wakes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

class Condition {
 public:
  class Waiter {
   public:
    explicit Waiter(std::shared_ptr<Notify> notify) : notify_(std::move(notify)) {}
    Task<void> wait() { co_await notify_->notified(); }

   private:
    std::shared_ptr<Notify> notify_;
  };

  // Call with the predicate's lock held, after finding the predicate false.
  Waiter subscribe() {
    auto notify = std::make_shared<Notify>();
    std::lock_guard lock(mutex_);
    // Drop waiters that gave up (aborted, timed out) so polling never grows
    // the list; only once it has doubled, so that many waiters do not make
    // each subscription walk all of them.
    if (waiters_.size() >= prune_at_) {
      std::erase_if(waiters_, [](const std::shared_ptr<Notify>& n) { return n.use_count() == 1; });
      prune_at_ = std::max(kFirstPrune, 2 * waiters_.size());
    }
    waiters_.push_back(notify);
    return Waiter(std::move(notify));
  }

  // True when a task was subscribed (it may since have given up).
  bool notify_all() {
    std::vector<std::shared_ptr<Notify>> woken;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) return false;
      woken.swap(waiters_);
      prune_at_ = kFirstPrune;
    }
    for (auto& n : woken) n->notify_one();
    return true;
  }

 private:
  static constexpr std::size_t kFirstPrune = 16;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Notify>> waiters_;
  std::size_t prune_at_ = kFirstPrune;
};

}  // namespace quor::platform::runtime
