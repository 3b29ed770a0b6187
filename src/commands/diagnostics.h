// The page's diagnostics commands: the log (its end, status, detail level and
// folder), what this build can play and which update key it answers to, the
// node's reachability and connections, and the re-announcement on resume.
#pragma once

#include <chrono>

#include "src/commands/handlers.h"
#include "src/commands/reply.h"

namespace quor::commands::diagnostics {

// The end of this run's log that read_log_tail answers.
inline constexpr std::uint64_t kLogTailBytes = 262'144;
// How long health_check waits for the endpoint to reach a home relay.
inline constexpr std::chrono::milliseconds kHomeRelayWait{8000};

// The health check's snapshot, waiting at most `relay_wait` for a home
// relay. Fails only when servers.json cannot be read.
platform::runtime::Task<Result<reply::NodeStatus>> node_status(platform::shell::Shell& shell,
                                                               p2p::state::AppState& state,
                                                               std::chrono::milliseconds relay_wait);

// The connection graph: the peers connected in this device's servers, friend
// cards and conversations, and how the transport reaches each. Fails only
// when servers.json cannot be read.
Result<reply::ConnectionGraph> connection_graph(const p2p::state::AppState& state);

// Whether the application starts at login; false when the shell cannot tell.
bool launch_on_login_enabled(platform::shell::Shell& shell);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::diagnostics
