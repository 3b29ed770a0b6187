// A queue between plain threads (not run-time tasks): a device thread answers
// its starter on one, and a handle's going away closes another to tell the
// thread to stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quor::audio {

namespace detail {
template <class T>
struct ThreadChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// One sender; destroying it closes the channel for the receiver once the
// queue is drained.
template <class T>
class ThreadSender {
 public:
  ThreadSender() = default;
  explicit ThreadSender(std::shared_ptr<detail::ThreadChannelState<T>> s) : state_(std::move(s)) {}
  ThreadSender(ThreadSender&&) noexcept = default;
  ThreadSender& operator=(ThreadSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ThreadSender() { close(); }

  // False when the receiver is gone.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queue.push_back(std::move(value));
    state_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
    state_->changed.notify_all();
  }
  std::shared_ptr<detail::ThreadChannelState<T>> state_;
};

template <class T>
class ThreadReceiver {
 public:
  enum class Outcome { kValue, kClosed, kTimedOut };
  struct Received {
    Outcome outcome;
    std::optional<T> value;
  };

  ThreadReceiver() = default;
  explicit ThreadReceiver(std::shared_ptr<detail::ThreadChannelState<T>> s) : state_(std::move(s)) {}
  ThreadReceiver(ThreadReceiver&&) noexcept = default;
  ThreadReceiver& operator=(ThreadReceiver&&) noexcept = default;
  ~ThreadReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Waits for a value or for the sender to go.
  Received recv() { return wait([](auto& lock, auto& cv, auto ready) { cv.wait(lock, ready); return true; }); }
  // The same, giving up after `limit`.
  Received recv_for(std::chrono::milliseconds limit) {
    return wait([limit](auto& lock, auto& cv, auto ready) { return cv.wait_for(lock, limit, ready); });
  }

 private:
  template <class Wait>
  Received wait(Wait wait_on) {
    std::unique_lock lock(state_->mutex);
    auto ready = [this] { return !state_->queue.empty() || state_->sender_gone; };
    if (!wait_on(lock, state_->changed, ready)) return {Outcome::kTimedOut, std::nullopt};
    if (state_->queue.empty()) return {Outcome::kClosed, std::nullopt};
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return {Outcome::kValue, std::move(value)};
  }
  std::shared_ptr<detail::ThreadChannelState<T>> state_;
};

template <class T>
std::pair<ThreadSender<T>, ThreadReceiver<T>> thread_channel() {
  auto state = std::make_shared<detail::ThreadChannelState<T>>();
  return {ThreadSender<T>(state), ThreadReceiver<T>(state)};
}

}  // namespace quor::audio
