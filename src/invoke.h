// The command dispatcher the shell hands every page call to: it finds the
// command by name, answers app_focused at once and runs every other command
// as a task of its own.
#pragma once

#include "platform/shell/shell.h"

namespace quor::commands {
class Handlers;
}

namespace quor::run {

using platform::shell::Shell;

// The shell's rejection of a name that is not a command.
Error command_not_found(std::string_view command);

// The refusal of a call whose handler threw: the exception's own text stays
// in the log.
Error command_fault(std::string_view command);

// False when the name is not a registered command; the call is then left
// unanswered for the caller.
bool dispatch(Shell& shell, platform::shell::Invocation& call, platform::shell::Resolver& resolve);
// The same with another handler table (tests).
bool dispatch(Shell& shell, platform::shell::Invocation& call, platform::shell::Resolver& resolve,
              const commands::Handlers& handlers);

// The shell's handler: dispatches, and rejects a name it does not know with
// command_not_found.
void invoke_handler(Shell& shell, platform::shell::Invocation call, platform::shell::Resolver resolve);

}  // namespace quor::run
