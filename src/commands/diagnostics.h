// The page's diagnostics commands: the log (its end, status, detail level and
// folder), what this build can play and which update key it answers to, the
// node's reachability and connections, and the re-announcement on resume.
#pragma once

#include "src/commands/handlers.h"

namespace quor::commands::diagnostics {

// The end of this run's log that read_log_tail answers.
inline constexpr std::uint64_t kLogTailBytes = 262'144;

// Whether the application starts at login; false when the shell cannot tell.
bool launch_on_login_enabled(platform::shell::Shell& shell);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::diagnostics
