// One-to-many channel: every receiver sees every value sent after it
// subscribed. The buffer is bounded; a receiver that falls behind is told how
// many values it missed and continues with the oldest one still kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

struct BroadcastRecvError {
  enum class Kind { lagged, closed };
  Kind kind;
  std::uint64_t missed = 0;  // for lagged
  bool lagged() const { return kind == Kind::lagged; }
  bool closed() const { return kind == Kind::closed; }
};

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::deque<T> buffer;
  std::uint64_t next_seq = 0;  // sequence number of the next value sent
  std::size_t capacity;
  std::size_t senders = 1;
  std::vector<std::weak_ptr<Notify>> wakers;

  std::uint64_t oldest_seq() const { return next_seq - buffer.size(); }
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t from)
      : state_(std::move(state)), waker_(std::make_shared<Notify>()), next_(from) {
    std::lock_guard lock(state_->mutex);
    state_->wakers.push_back(waker_);
  }
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;

  // The next value, or lagged (with how many were missed), or closed once
  // every sender is gone and nothing is left to read.
  Task<std::expected<T, BroadcastRecvError>> recv() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        auto oldest = state_->oldest_seq();
        if (next_ < oldest) {
          auto missed = oldest - next_;
          next_ = oldest;
          co_return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::lagged, missed});
        }
        if (next_ < state_->next_seq) {
          T value = state_->buffer[next_ - oldest];
          ++next_;
          co_return value;
        }
        if (state_->senders == 0) {
          co_return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::closed});
        }
      }
      co_await waker_->notified();
    }
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::shared_ptr<Notify> waker_;
  std::uint64_t next_;
};

// Copyable; the channel closes when the last copy goes.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    std::size_t left;
    {
      std::lock_guard lock(state_->mutex);
      left = --state_->senders;
    }
    if (left == 0) wake_all();
  }

  // Never waits. Returns how many receivers were subscribed.
  std::size_t send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      state_->buffer.push_back(std::move(value));
      ++state_->next_seq;
      if (state_->buffer.size() > state_->capacity) state_->buffer.pop_front();
    }
    return wake_all();
  }

  // Receives what is sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::uint64_t from;
    {
      std::lock_guard lock(state_->mutex);
      from = state_->next_seq;
    }
    return BroadcastReceiver<T>(state_, from);
  }

 private:
  std::size_t wake_all() {
    std::vector<std::shared_ptr<Notify>> live;
    {
      std::lock_guard lock(state_->mutex);
      std::erase_if(state_->wakers, [&](const std::weak_ptr<Notify>& w) {
        auto n = w.lock();
        if (!n) return true;
        live.push_back(std::move(n));
        return false;
      });
    }
    for (auto& n : live) n->notify_one();
    return live.size();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace quor::platform::runtime
