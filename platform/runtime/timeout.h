// Time-limited steps: an operation's own outcome, or the distinct "elapsed"
// outcome when its deadline passes first. Also sleep.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

using Clock = std::chrono::steady_clock;

// The deadline passed before the operation finished. Never mixed up with the
// operation's own failure: callers tell success, failure and expiry apart.
struct Elapsed {
  static constexpr const char* kMessage = "deadline has elapsed";
  Error to_error() const { return Error(kMessage); }
  friend bool operator==(Elapsed, Elapsed) { return true; }
};

template <class T>
using Timed = std::expected<T, Elapsed>;

Task<void> sleep(Clock::duration duration);
Task<void> sleep_until(Clock::time_point deadline);

namespace detail {

template <class T>
Task<std::optional<T>> as_optional(Task<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

inline Task<std::optional<std::monostate>> as_optional(Task<void> op) {
  co_await std::move(op);
  co_return std::monostate{};
}

// The operation and the timer race; the operation wins any tie, so a result
// that is ready when the deadline passes is still returned.
template <class T>
Task<std::optional<T>> race(std::optional<Clock::time_point> deadline, Task<T> op) {
  auto ex = co_await current_executor();
  if (!deadline) co_return co_await std::move(op);
  boost::asio::steady_timer timer(ex, *deadline);
  auto [order, failure, value, timer_ec] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, std::move(op), boost::asio::deferred),
          timer.async_wait(boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), use_task);
  if (!failure && value) co_return std::move(value);
  // Expiry only when the timer really fired; a cancelled timer means the
  // caller itself was aborted.
  if (order[0] == 1 && !timer_ec) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

inline std::optional<Clock::time_point> deadline_after(Clock::duration limit) {
  auto now = Clock::now();
  if (limit > Clock::time_point::max() - now) return std::nullopt;  // no deadline
  return now + limit;
}

}  // namespace detail

// The deadline is fixed now, when the step is created, not when awaited. A
// limit too large to add to the clock gives a step without deadline. On
// expiry the operation is cancelled where it stands.
template <class T>
Task<Timed<T>> timeout_at(std::optional<Clock::time_point> deadline, Task<T> op) {
  auto got = co_await detail::race(deadline, detail::as_optional(std::move(op)));
  if (!got || !*got) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>) {
    co_return Timed<void>();
  } else {
    co_return Timed<T>(std::in_place, std::move(**got));
  }
}

template <class T>
Task<Timed<T>> timeout(Clock::duration limit, Task<T> op) {
  return timeout_at(detail::deadline_after(limit), std::move(op));
}

// Flattens a timed Result: expiry becomes "deadline has elapsed", or the
// caller's own text when given.
template <class T>
Result<T> flatten(Timed<Result<T>> timed, const char* on_elapsed = Elapsed::kMessage) {
  if (!timed) return fail(on_elapsed);
  return std::move(*timed);
}

}  // namespace quor::platform::runtime
