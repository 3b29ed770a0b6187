// Wakes one waiting task; a wake-up with nobody waiting is kept as a permit
// so the next wait returns at once (at most one permit is stored).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>

#include "platform/runtime/task.h"

namespace quor::platform::runtime {

class Notify {
 public:
  Notify() : permit_(boost::asio::system_executor(), 1) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Never blocks; callable from any thread.
  void notify_one() { permit_.try_send(boost::system::error_code{}); }

  // Returns when a permit is taken. Cancellable: an aborted task stops here.
  // After close() it returns at once.
  Task<void> notified() {
    auto [ec] = co_await permit_.async_receive(boost::asio::as_tuple(use_task));
    // Cancellation (an abort, a lost race) must unwind the waiter, not wake it.
    if (ec && ec != boost::asio::experimental::error::channel_closed) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

  // Wakes every waiter now and every later one at once; for "gone for good".
  void close() { permit_.close(); }

 private:
  // Capacity 1: try_send hands the permit to a waiter, or stores one, or
  // fails harmlessly when a permit is already stored.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> permit_;
};

}  // namespace quor::platform::runtime
