// The process's run time: one multi-threaded pool for commands and background
// tasks, a separate pool for blocking work, and block_on for the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per core
};

// The process-wide pool for blocking work (key derivation, file sealing,
// screen capture, name resolution), kept apart so it never starves tasks.
Executor blocking_pool();

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the pool; tasks still suspended are destroyed, so their guards run.
  ~Runtime();

  Executor executor() const { return io_.get_executor(); }

  template <class T>
  JoinHandle<T> spawn(Task<T> task) const {
    return runtime::spawn(executor(), std::move(task));
  }

  // Runs a task to completion from a thread outside the pool (the main
  // thread). Calling it from a pool thread would deadlock, so it aborts.
  template <class T>
  T block_on(Task<T> task) const {
    check_not_on_pool();
    auto future = boost::asio::co_spawn(
        boost::asio::make_strand(executor()), std::move(task), boost::asio::use_future);
    return future.get();
  }

  // Aborts every task spawned on this pool and waits up to `limit` for their
  // frames to go; the pool keeps running. True when none is left. For an
  // owner whose objects those tasks hold and must go first.
  bool abort_tasks(std::chrono::milliseconds limit) const;

  // Aborts the tasks still running and waits up to kShutdownDrain for them to
  // unwind, then stops the pool and joins its threads; idempotent.
  void shutdown();

  static constexpr std::chrono::milliseconds kShutdownDrain{2000};

 private:
  void check_not_on_pool() const;

  mutable boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

// Runs `fn` on the blocking pool and resumes the caller on its own executor.
// Aborting the caller does not interrupt `fn`; its result is then dropped.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<decltype(use_task), void(std::exception_ptr)>(
        [](auto handler, F f) {
          auto home = boost::asio::get_associated_executor(handler);
          boost::asio::post(blocking_pool(), [f = std::move(f), h = std::move(handler),
                                              home = std::move(home)]() mutable {
            std::exception_ptr failure;
            try {
              f();
            } catch (...) {
              failure = std::current_exception();
            }
            boost::asio::post(home, [h = std::move(h), failure]() mutable { h(failure); });
          });
        },
        use_task, std::move(fn));
  } else {
    std::optional<R> out = co_await boost::asio::async_initiate<decltype(use_task),
                                                                void(std::exception_ptr, std::optional<R>)>(
        [](auto handler, F f) {
          auto home = boost::asio::get_associated_executor(handler);
          boost::asio::post(blocking_pool(), [f = std::move(f), h = std::move(handler),
                                              home = std::move(home)]() mutable {
            std::exception_ptr failure;
            std::optional<R> value;
            try {
              value.emplace(f());
            } catch (...) {
              failure = std::current_exception();
            }
            boost::asio::post(home, [h = std::move(h), failure, value = std::move(value)]() mutable {
              h(failure, std::move(value));
            });
          });
        },
        use_task, std::move(fn));
    co_return std::move(*out);
  }
}

// Starts `fn` on the blocking pool now and answers a handle to join it, for
// a caller with work of its own to do meanwhile: spawning spawn_blocking(fn)
// starts it only once a worker of the caller's pool is free to begin that
// task, which on a busy pool can be after the caller's own work is done.
// Aborting the handle does not interrupt `fn`.
template <class F>
JoinHandle<std::invoke_result_t<F>> start_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  auto state = std::make_shared<detail::TaskState<R>>(blocking_pool());
  boost::asio::post(blocking_pool(), [state, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        detail::finish<R>(state, ok());
      } else {
        detail::finish<R>(state, Result<R>(std::in_place, fn()));
      }
    } catch (...) {
      detail::finish<R>(state, fail(detail::describe_failure(std::current_exception(), false)));
    }
  });
  return JoinHandle<R>(std::move(state));
}

}  // namespace quor::platform::runtime
