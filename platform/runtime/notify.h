// Wakes one waiting task; a wake-up with nobody waiting is kept as a permit
// so the next wait returns at once (at most one permit is stored).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/query.hpp>

#include "platform/runtime/task.h"

namespace quor::platform::runtime {

class Notify;

namespace detail {

// The Notify objects whose waits belong to one run time. Stopping the run
// time cancels their waits, so the waiting tasks unwind while it still runs;
// destroying it ends whatever still waits, so no waiter outlives the pool
// its frame refers to, however long the Notify itself lives.
class NotifyWaits : public boost::asio::execution_context::service {
 public:
  using key_type = NotifyWaits;
  static inline boost::asio::execution_context::id id;

  explicit NotifyWaits(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  void add(Notify* notify);
  void remove(Notify* notify);
  void cancel_all();

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_set<Notify*> live_;
};

}  // namespace detail

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  // Never blocks; callable from any thread.
  void notify_one();

  // Returns when a permit is taken. Cancellable: an aborted task stops here,
  // and so does a task whose run time stops. After close() it returns at once.
  //
  // A wake-up from a thread of the waiter's own pool resumes the waiter on
  // that thread once the step that woke it is done, as the step's own
  // continuation, rather than handing it to another thread, whose waking up
  // would cost more than the work it resumes (a datagram's reader, a
  // channel's receiver). It never runs inside the waking step, so a waker
  // may hold locks the waiter takes, and a chain of wake-ups does not nest;
  // it queues behind work already waiting, and the strand still runs the
  // waiter alone. A wake-up from any other thread is posted to the pool.
  Task<void> notified() {
    auto waiter = co_await current_executor();
    auto& permit = bind(waiter);
    auto [ec] = co_await permit.async_receive(boost::asio::bind_executor(
        boost::asio::prefer(waiter, boost::asio::execution::relationship.continuation),
        boost::asio::as_tuple(use_task)));
    // Cancellation (an abort, a lost race, a stopping run time) must unwind
    // the waiter, not wake it.
    if (ec && ec != boost::asio::experimental::error::channel_closed) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

  // Wakes every waiter now and every later one at once; for "gone for good".
  void close();

 private:
  friend class detail::NotifyWaits;
  // Capacity 1: try_send hands the permit to a waiter, or stores one, or
  // fails harmlessly when a permit is already stored.
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  // The channel lives on the run time of the first task that waits (its
  // pending waits are that run time's), made on first use.
  Channel& bind(const Executor& waiter);
  // Called by the run time's registry as it is destroyed: hands over the
  // channel, with any wait still in it, to be destroyed now; a later wait
  // binds afresh. A permit stored in it is kept.
  std::unique_ptr<Channel> unbind();

  std::mutex mutex_;
  std::unique_ptr<Channel> permit_;
  detail::NotifyWaits* waits_ = nullptr;
  bool stored_ = false;  // a permit given before any channel existed
  bool closed_ = false;
};

}  // namespace quor::platform::runtime
