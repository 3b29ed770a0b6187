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

void Runtime::shutdown() {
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
