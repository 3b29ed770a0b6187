// Wakes a waiting observer when something it watches changed. Changes that
// happen while nobody waits fold into one wake-up.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quor::platform::blobs {

class Watch {
 public:
  Watch() : signal_(boost::asio::system_executor(), 1) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Never blocks; callable from any thread.
  void notify() { signal_.try_send(boost::system::error_code{}); }
  void close() { signal_.close(); }

  // Waits for the next change; false once closed.
  boost::asio::awaitable<bool> changed() {
    auto [ec] = co_await signal_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

}  // namespace quor::platform::blobs
