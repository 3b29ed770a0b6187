// The handlers of the page's commands, one slot per name of the command
// table; a group fills the slots of the commands it carries out, and a name
// left empty is answered as unknown.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/shell/bridge.h"
#include "src/commands/args.h"
#include "src/commands/table.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands {

// One call, moved whole into the task that runs it.
struct Call {
  platform::shell::Shell& shell;
  platform::shell::Invocation invocation;
  Args args;
};

// The application state the shell holds for every command; an error until
// start-up has registered it.
Result<std::shared_ptr<p2p::state::AppState>> app_state(Call& call);

// Answers the reply's JSON text ("null" for a command without a result).
using Handler = error::AppResult<std::string> (*)(Call& call);

// The reply of a command without a result.
inline error::AppResult<std::string> null_reply(Status done) {
  if (!done) return fail(error::AppError(done.error()));
  return std::string("null");
}

// Runs blocking work (file-system walks) on the run time's blocking pool and
// waits for it, so command workers never sit on the disk themselves. Fails
// with the text of what ended the work abnormally.
Status run_blocking(std::function<void()> work);

template <class F>
Result<std::invoke_result_t<F>> on_blocking_pool(F work) {
  std::optional<std::invoke_result_t<F>> out;
  QUOR_TRY(run_blocking([&out, &work] { out.emplace(work()); }));
  return std::move(*out);
}

class Handlers {
 public:
  // `name` must be in the command table (checked: an unknown name aborts, as
  // it is a programming error found by the first test run).
  void add(std::string_view name, Handler handler);
  Handler find(std::size_t index) const { return slots_[index]; }
  std::size_t registered() const;

 private:
  std::array<Handler, kCommandCount> slots_{};
};

// Every group's handlers, registered once.
const Handlers& all_handlers();

}  // namespace quor::commands
