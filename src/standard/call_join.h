// Joining a live room of a Standard server: the instance carries the call,
// so this device connects to the instance's media node and hands that
// connection to the voice engine's carried call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::platform::shell {
class Shell;
}

namespace quor::standard::call {

// Joins the room `room_id` names (a live room, else a voice channel), or
// starts a new live room called `name` (the next default name when it is
// blank). Any other call is left first. The room's participants.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::VoiceParticipant>>> join(
    platform::shell::Shell& app, p2p::state::AppState& state, ServerRecord server,
    std::optional<std::string> room_id, std::optional<std::string> name);

}  // namespace quor::standard::call
