// Offering a server to friends: a per-device mark in servers.json that puts
// the server, with a ticket to it, on this account's card while it has
// metadata and is not gated.
#pragma once

#include <string>

#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// Marks the server `id` names (the text as servers.json holds it) and
// republishes the card; answers `shared`. Sharing a gated server is refused;
// unsharing always works, whatever its metadata.
platform::runtime::Task<error::AppResult<bool>> set_server_shared(p2p::state::AppState& state, std::string id,
                                                                  bool shared);

// The mark; false for a Standard server or one servers.json does not hold.
error::AppResult<bool> server_is_shared(const p2p::state::AppState& state, const std::string& id);

// set_server_shared, server_is_shared.
void register_share_commands(Handlers& handlers);

}  // namespace quor::commands::friends
