// Detached tasks with join and abort handles. Aborting a task cancels the
// operation it is suspended on; the task then unwinds, so its RAII guards run
// and its frame is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/result.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::platform::runtime {

// Text of a task that was aborted before it finished.
inline constexpr const char* kTaskAborted = "the task was aborted";

// The executor a new task should share a pool with: strands are unwrapped so
// a task spawned from inside another does not queue behind its parent.
Executor pool_executor(const Executor& ex);

namespace detail {

// What every task's handles and the running task share, whatever its value.
struct TaskStateBase : std::enable_shared_from_this<TaskStateBase> {
  explicit TaskStateBase(Executor strand_ex) : strand(std::move(strand_ex)) {}
  virtual ~TaskStateBase() = default;

  Executor strand;
  boost::asio::cancellation_signal signal;  // touched only on the strand
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
  Notify done;

  void abort() {
    abort_requested.store(true);
    boost::asio::post(strand, [self = shared_from_this()]() {
      self->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }
};

template <class T>
struct TaskState : TaskStateBase {
  using TaskStateBase::TaskStateBase;
  std::mutex mutex;
  std::optional<Result<T>> outcome;  // under mutex
};

// The tasks still running on one pool, so that stopping the pool can abort
// them while everything they touch is still alive.
class TaskRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  static inline boost::asio::execution_context::id id;

  explicit TaskRegistry(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  static TaskRegistry& of(const Executor& ex) {
    return boost::asio::use_service<TaskRegistry>(boost::asio::query(ex, boost::asio::execution::context));
  }

  void add(TaskStateBase* task);
  void remove(TaskStateBase* task);
  // Aborts every running task, again and again (tasks may spawn others while
  // they unwind), until none is left or `limit` has passed; true when none is.
  bool abort_all_and_wait(std::chrono::milliseconds limit);

 private:
  void shutdown() override {}

  std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_set<TaskStateBase*> live_;
};

// Keeps a task listed while its frame lives, however the frame ends.
class Listed {
 public:
  Listed(TaskRegistry& registry, TaskStateBase* task) : registry_(registry), task_(task) {
    registry_.add(task_);
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;
  ~Listed() { registry_.remove(task_); }

 private:
  TaskRegistry& registry_;
  TaskStateBase* task_;
};

Error describe_failure(std::exception_ptr failure, bool aborted);

}  // namespace detail

// Aborts a task; copyable, may outlive the task.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskStateBase> state) : state_(std::move(state)) {}

  void abort() const {
    if (state_) state_->abort();
  }

 private:
  std::shared_ptr<detail::TaskStateBase> state_;
};

// Owns the right to wait for a task's outcome. Dropping it detaches the task
// (it keeps running); abort() stops it.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_ && state_->finished.load(); }
  void abort() const {
    if (state_) state_->abort();
  }
  AbortHandle abort_handle() const { return AbortHandle(state_); }

  // The task's value, or "the task was aborted", or the text of the
  // exception that ended it. Awaiting join() may itself be cancelled.
  Task<Result<T>> join() {
    auto state = state_;
    while (!state->finished.load()) co_await state->done.notified();
    std::lock_guard lock(state->mutex);
    co_return std::move(*state->outcome);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
void finish(const std::shared_ptr<TaskState<T>>& state, Result<T> outcome) {
  {
    std::lock_guard lock(state->mutex);
    state->outcome.emplace(std::move(outcome));
  }
  state->finished.store(true);
  state->done.close();  // every present and future join wakes
}

// Runs the task and records how it ended; nothing escapes to the pool.
template <class T>
Task<void> drive(std::shared_ptr<TaskState<T>> state, Task<T> task) {
  Listed listed(TaskRegistry::of(state->strand), state.get());
  try {
    // An abort that arrives before the first step must still stop the task.
    if (state->abort_requested.load()) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      finish<T>(state, ok());
    } else {
      finish<T>(state, Result<T>(std::in_place, co_await std::move(task)));
    }
  } catch (...) {
    finish<T>(state, fail(describe_failure(std::current_exception(),
                                           state->abort_requested.load())));
  }
}

}  // namespace detail

// Starts `task` on the pool behind `ex`, on a strand of its own.
template <class T>
JoinHandle<T> spawn(const Executor& ex, Task<T> task) {
  Executor strand = boost::asio::make_strand(pool_executor(ex));
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  boost::asio::co_spawn(strand, detail::drive(state, std::move(task)),
                        boost::asio::bind_cancellation_slot(
                            state->signal.slot(),
                            // The completion holds the state: the spawn machinery
                            // still touches the cancellation signal after the
                            // task's own frame (and a joiner's reference) are gone.
                            boost::asio::bind_executor(strand, [state](std::exception_ptr) {})));
  return JoinHandle<T>(std::move(state));
}

// Aborts the task when it goes out of scope: for tasks that must not outlive
// their owner (a connection's reader, a per-peer worker).
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(AbortHandle handle) : handle_(std::move(handle)) {}
  AbortOnDrop(AbortOnDrop&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~AbortOnDrop() { handle_.abort(); }

 private:
  AbortHandle handle_;
};

}  // namespace quor::platform::runtime
