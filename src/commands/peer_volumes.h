// Per-account volumes of others' voices: kept in the settings, applied to
// the connected devices of the current call through the playback mixer.
#pragma once

#include "src/commands/handlers.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::voice {

// Gives every connected peer device of the current call its account's
// stored volume; nothing outside a call. A device whose account is not
// known keeps the volume it had.
void apply_peer_volumes(const p2p::state::AppState& state);

// get_peer_volumes, set_peer_volume and refresh_peer_volumes.
void register_peer_volume_commands(Handlers& handlers);

}  // namespace quor::commands::voice
