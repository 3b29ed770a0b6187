// Sends a page call through the dispatcher and waits for its answer, running
// the recording shell's main-thread work meanwhile, as the loop would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/recording.h"
#include "src/invoke.h"

namespace quor::commands::testing {

// Settles once; waiting ends with the answer or, for a call that is never
// answered, after `limit` with none.
class PendingAnswer {
 public:
  platform::shell::Resolver resolver() {
    return [self = state_](Result<std::string> r) {
      std::lock_guard lock(self->mutex);
      self->answers += 1;
      if (!self->value) self->value = std::move(r);
      self->settled.notify_all();
    };
  }
  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  int times_answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }
  std::optional<Result<std::string>> wait(platform::shell::RecordingShell& shell,
                                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      shell.drain();
      std::unique_lock lock(state_->mutex);
      if (state_->value || std::chrono::steady_clock::now() >= until) return state_->value;
      state_->settled.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable settled;
    std::optional<Result<std::string>> value;
    int answers = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline std::optional<Result<std::string>> await_answer(platform::shell::RecordingShell& shell,
                                                       platform::shell::Invocation call) {
  PendingAnswer pending;
  run::invoke_handler(shell, std::move(call), pending.resolver());
  return pending.wait(shell);
}

}  // namespace quor::commands::testing
