// The handlers of the page's commands, one slot per name of the command
// table; a group fills the slots of the commands it carries out, and a name
// left empty is answered as unknown.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/shell/bridge.h"
#include "src/commands/args.h"
#include "src/commands/table.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}

namespace quor::commands {

// One call, moved whole into the task that runs it.
struct Call {
  platform::shell::Shell& shell;
  platform::shell::Invocation invocation;
  Args args;
};

// Answers the reply's JSON text ("null" for a command without a result).
using Handler = error::AppResult<std::string> (*)(Call& call);

// The reply of a command without a result.
inline error::AppResult<std::string> null_reply(Status done) {
  if (!done) return fail(error::AppError(done.error()));
  return std::string("null");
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
