// The voice commands: joining, starting, renaming and listing live rooms,
// muting, the participants, removal, camera and screen sharing; and the
// operations that end a call and spread the change to the tray, presence and
// the windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/claim.h"
#include "core/result.h"
#include "core/schema_dto.h"
#include "platform/runtime/task.h"
#include "src/commands/handlers.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::voice {

using platform::runtime::Task;
using Participants = std::vector<core::schema::dto::VoiceParticipant>;

// Leaves the call and tells the rest: the tray's label, presence (at once
// and three times after), the windows. Never fails.
Task<void> leave_call(platform::shell::Shell& app, p2p::state::AppState& state);
// The exit's one chance to leave in order: the call, then our presence in
// its server; it ends once a carrier carrying the call has taken the leave
// in. Nothing outside a call.
Task<void> leave_and_announce(p2p::state::AppState& state);
// Announces our presence in `ns` again after 0.75 s, 1.75 s and 2.5 s more.
Task<void> announce_later(p2p::state::AppState& state, std::string ns);
void repeat_announcement_later(platform::shell::Shell& app, std::string ns);

// Trimmed; more than 48 characters fail.
Result<std::string> clean_room_name(std::optional<std::string> name);
// "Live channel N", N the smallest number no live room of `ns` carries.
std::string next_room_name(const p2p::state::AppState& state, std::string_view ns);
// The room's host while in it (this account counts as in it), else the
// smallest account id of those in it.
std::string effective_host(const p2p::state::AppState& state, std::string_view ns, const core::claim::LiveChannel& room);

// Puts this device into `room` of the peer-to-peer server `ns`, leaving any
// other call first; answers the room's participants.
Task<error::AppResult<Participants>> join_room(platform::shell::Shell& app, p2p::state::AppState& state,
                                               std::string ns, core::claim::LiveChannel room);
// Asks this account's other devices in the channel to hand the call over.
Task<void> move_call_here(p2p::state::AppState& state, std::string ns, std::string channel);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::voice
