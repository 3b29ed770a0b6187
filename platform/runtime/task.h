// The asynchronous task type and the executor every task runs on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quor::platform::runtime {

using Executor = boost::asio::any_io_executor;

// A lazily started coroutine; nothing runs until it is awaited or spawned.
// g++ 12 crashes on co_await inside QUOR_CO_TRY(...): await into a local
// first, then QUOR_CO_TRY(std::move(local)).
template <class T = void>
using Task = boost::asio::awaitable<T, Executor>;

inline constexpr auto use_task = boost::asio::use_awaitable_t<Executor>{};

// The executor of the task that awaits this.
inline auto current_executor() { return boost::asio::this_coro::executor; }

}  // namespace quor::platform::runtime
