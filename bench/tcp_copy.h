// The reference copy the comparisons measure against: one side produces the
// bytes (reading them from wherever the real path reads them) and sends them
// over one loopback TCP connection; the other side keeps what arrives.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::bench {

// The number of bytes that arrived.
inline platform::runtime::Task<Result<std::size_t>> tcp_copy(std::function<Result<Bytes>()> produce) {
  using boost::asio::ip::tcp;
  using platform::runtime::use_task;
  auto ex = co_await platform::runtime::current_executor();
  auto acceptor = std::make_shared<tcp::acceptor>(ex, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const auto server = acceptor->local_endpoint();
  auto send = [](std::shared_ptr<tcp::acceptor> a, std::function<Result<Bytes>()> produce)
      -> platform::runtime::Task<void> {
    auto [ec, socket] = co_await a->async_accept(boost::asio::as_tuple(use_task));
    if (ec) co_return;
    auto bytes = produce();
    if (!bytes) co_return;
    (void)co_await boost::asio::async_write(socket, boost::asio::buffer(*bytes), boost::asio::as_tuple(use_task));
  };
  boost::asio::co_spawn(ex, send(acceptor, std::move(produce)), boost::asio::detached);
  tcp::socket socket(ex);
  auto [ec] = co_await socket.async_connect(server, boost::asio::as_tuple(use_task));
  if (ec) co_return fail(ec.message());
  Bytes received;
  Bytes buffer(1 << 16);
  for (;;) {
    auto [rec, n] = co_await socket.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(use_task));
    if (rec == boost::asio::error::eof) break;
    if (rec) co_return fail(rec.message());
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  co_return received.size();
}

}  // namespace quor::bench
