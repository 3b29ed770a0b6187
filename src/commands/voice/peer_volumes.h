// Per-account volumes of others' voices: kept in the settings, applied to
// the connected devices of the current call through the playback mixer.
#pragma once

#include "platform/runtime/task.h"
#include "src/commands/handlers.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::voice {

// Gives every connected peer device of the current call its account's
// stored volume, the account being the one the server's members tie the
// device to; nothing outside a call. A device whose account is not known
// keeps the volume it had.
platform::runtime::Task<void> apply_peer_volumes(p2p::state::AppState& state);

// get_peer_volumes, set_peer_volume and refresh_peer_volumes.
void register_peer_volume_commands(Handlers& handlers);

}  // namespace quor::commands::voice
