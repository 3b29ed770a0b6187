#include "platform/runtime/runtime.h"

#include <cstdlib>
#include <cstdio>

#include <boost/asio/thread_pool.hpp>

#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

namespace quor::platform::runtime {

namespace {
thread_local const Runtime* tls_pool_owner = nullptr;
}

Executor pool_executor(const Executor& ex) {
  using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
  if (const auto* strand = ex.target<IoStrand>()) return strand->get_inner_executor();
  using AnyStrand = boost::asio::strand<Executor>;
  if (const auto* strand = ex.target<AnyStrand>()) return pool_executor(strand->get_inner_executor());
  return ex;
}

namespace detail {

Error describe_failure(std::exception_ptr failure, bool aborted) {
  if (aborted) return Error(kTaskAborted);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return Error(kTaskAborted);
    return Error(std::string("the task failed: ") + e.what());
  } catch (const std::exception& e) {
    return Error(std::string("the task failed: ") + e.what());
  } catch (...) {
    return Error("the task failed");
  }
}

void TaskRegistry::add(TaskStateBase* task) {
  std::lock_guard lock(mutex_);
  live_.insert(task);
}

void TaskRegistry::remove(TaskStateBase* task) {
  std::lock_guard lock(mutex_);
  live_.erase(task);
  if (live_.empty()) empty_.notify_all();
}

bool TaskRegistry::abort_all_and_wait(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (auto now = Clock::now(); !live_.empty() && now < deadline; now = Clock::now()) {
    // A listed task's state is alive: its frame holds it until it unlists.
    for (TaskStateBase* task : live_) {
      if (!task->abort_requested.load()) task->abort();
    }
    empty_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
  return live_.empty();
}

}  // namespace detail

Executor blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool.get_executor();
}

Runtime::Runtime(RuntimeOptions options) : work_(io_.get_executor()) {
  std::size_t n = options.worker_threads;
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      tls_pool_owner = this;
      io_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::abort_tasks(std::chrono::milliseconds limit) const {
  return boost::asio::use_service<detail::TaskRegistry>(io_).abort_all_and_wait(limit);
}

void Runtime::shutdown() {
  // Tasks still suspended are aborted while the pool runs, so they unwind with
  // every service they use alive. A task parked on a wait that lives outside
  // this pool would otherwise be destroyed at process exit, after the pool.
  if (!workers_.empty() && tls_pool_owner != this) {
    abort_tasks(kShutdownDrain);
    // Waits of tasks started some other way (detached, block_on) end too;
    // what is still parked when the pool is destroyed goes with it.
    boost::asio::use_service<detail::NotifyWaits>(io_).cancel_all();
  }
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

void Runtime::check_not_on_pool() const {
  if (tls_pool_owner == this) {
    std::fputs("block_on called from a run time thread\n", stderr);
    std::abort();
  }
}

}  // namespace quor::platform::runtime
