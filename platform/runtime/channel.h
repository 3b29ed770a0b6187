// Many-producer, one-consumer queues between tasks, bounded or unbounded.
// The channel closes for the receiver when every sender is gone (after the
// queued items are drained) and for senders when the receiver is gone.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

inline constexpr const char* kChannelClosed = "the channel is closed";

template <class T>
struct TrySendError {
  enum class Kind { full, closed };
  Kind kind;
  T value;  // handed back so the caller can keep it
  bool full() const { return kind == Kind::full; }
  bool closed() const { return kind == Kind::closed; }
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}

  std::mutex mutex;
  std::deque<T> queue;
  std::optional<std::size_t> capacity;  // none: unbounded
  std::size_t senders = 1;
  bool receiver_gone = false;
  Notify readable;  // one receiver waits here
  Notify writable;  // senders waiting for room; closed when the receiver goes

  // A value back on failure; none when queued.
  std::optional<TrySendError<T>> try_push(T value) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return TrySendError<T>{TrySendError<T>::Kind::closed, std::move(value)};
      if (capacity && queue.size() >= *capacity) {
        return TrySendError<T>{TrySendError<T>::Kind::full, std::move(value)};
      }
      queue.push_back(std::move(value));
    }
    readable.notify_one();
    return std::nullopt;
  }
};

}  // namespace detail

template <class T>
class Receiver;

// Copyable; the last copy to go closes the channel for the receiver.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  bool valid() const { return state_ != nullptr; }

  // Waits for room in a bounded channel; fails with "the channel is closed"
  // once the receiver is gone.
  Task<Status> send(T value) {
    auto state = state_;
    for (;;) {
      auto refused = state->try_push(std::move(value));
      if (!refused) co_return ok();
      if (refused->closed()) co_return fail(kChannelClosed);
      value = std::move(refused->value);
      co_await state->writable.notified();
    }
  }

  // Never waits: tells a full channel from a closed one.
  std::optional<TrySendError<T>> try_send(T value) { return state_->try_push(std::move(value)); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_one();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one consumer. Dropping it closes the channel for senders; items still
// queued are dropped with it.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item; none when every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() {
    auto state = state_;
    for (;;) {
      if (auto item = try_recv()) co_return item;
      {
        std::lock_guard lock(state->mutex);
        if (state->senders == 0 && state->queue.empty()) co_return std::nullopt;
      }
      // An aborted sender may have swallowed a wake-up; with the queue empty
      // any waiting sender has room, so pass one on before sleeping.
      if (state->capacity) state->writable.notify_one();
      co_await state->readable.notified();
    }
  }

  std::optional<T> try_recv() {
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return std::nullopt;
      item.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    if (state_->capacity) state_->writable.notify_one();
    return item;
  }

  // Refuses further sends; items already queued can still be received.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    state_->writable.close();
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// Senders never wait; try_send never reports full. For producers that must not
// block (event fan-out); anything fed by a peer belongs in a bounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quor::platform::runtime
