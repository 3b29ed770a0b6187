// Servers found through friends: what the cards within reach offer, and
// joining one of them with the ticket published beside it.
#pragma once

#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::platform::shell {
class Shell;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// Every server the cards within reach offer that this device is not in,
// each once with the names of those who offer it: servers friends offer
// first, then those more people offer, then by name bytewise. Never fails:
// what cannot be read offers nothing.
std::vector<core::schema::dto::DiscoveredServer> discover_servers(const p2p::state::AppState& state);

// Joins the server with the ticket of the first card within reach that
// offers it, then records the name it was offered under.
platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> join_discovered_server(
    platform::shell::Shell& app, p2p::state::AppState& state, std::string id);

// discover_servers, join_discovered_server.
void register_discover_commands(Handlers& handlers);

}  // namespace quor::commands::friends
