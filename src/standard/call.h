// Live rooms and online members of Standard servers as the commands and the
// stream read them: who shows as connected, the rooms fresh from the
// instance, and names for new rooms.
#pragma once

#include <string>
#include <vector>

#include "core/standard_room.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::call {

// The default name of a new live room: the lowest free "Live channel N".
std::string next_room_name(const std::vector<core::standard::Room>& rooms);

// The devices to show as connected in the server: every device of a cached
// member who is online there, and this device unless the server is marked
// removed; sorted, each once.
std::vector<std::string> connected(const p2p::state::AppState& state, const ServerRecord& server);

// The server's rooms from its instance, kept as the last known; those last
// known when the instance cannot be asked. Never fails.
platform::runtime::Task<std::vector<core::standard::Room>> refresh_rooms(p2p::state::AppState& state,
                                                                         ServerRecord server);

}  // namespace quor::standard::call
