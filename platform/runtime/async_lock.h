// A lock for tasks: waiting for it yields the thread instead of blocking it,
// and the holder may keep it across awaits such as network round trips.
// Waiters that are aborted leave the queue; the lock passes to the next.
// Made with room for several holders, it bounds how many tasks run a step
// at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

class AsyncLock {
 public:
  // Held until destroyed; moving hands the hold over.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_;
  };

  AsyncLock() = default;
  explicit AsyncLock(std::size_t holders) : holders_(holders) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  Task<Guard> lock() {
    // A waiter that leaves without the lock passes on a wake-up it may have
    // taken, and one that takes it while room is left wakes the next (a
    // wake-up is kept only once, so two releases may have left one), so no
    // other waiter is left asleep behind a free lock.
    struct PassOn {
      AsyncLock* lock;
      bool taken = false;
      ~PassOn() {
        if (!taken || lock->has_room()) lock->wake_.notify_one();
      }
    } pass_on{this};
    for (;;) {
      if (try_take()) {
        pass_on.taken = true;
        co_return Guard(this);
      }
      co_await wake_.notified();
    }
  }

  // The lock when it has room now; none while it is full. Never waits.
  std::optional<Guard> try_lock() {
    if (!try_take()) return std::nullopt;
    return Guard(this);
  }

  // Whether anyone holds it.
  bool held() const {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }

 private:
  bool has_room() const {
    std::lock_guard lock(mutex_);
    return held_ < holders_;
  }
  bool try_take() {
    std::lock_guard lock(mutex_);
    if (held_ == holders_) return false;
    ++held_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --held_;
    }
    wake_.notify_one();
  }

  mutable std::mutex mutex_;
  const std::size_t holders_ = 1;
  std::size_t held_ = 0;
  Notify wake_;
};

}  // namespace quor::platform::runtime
