// The page's update commands: the update channel and check switch, the
// manifest addresses of the chosen channel, and the evaluation of a manifest
// the page fetched. Installing is left to the user.
#pragma once

#include <string>

#include "formats/update.h"
#include "src/commands/handlers.h"

namespace quor::commands::update {

// This build's version as the shell's package information gives it ("0.0.72").
std::string current_version(platform::shell::Shell& shell);

// The channel, the check switch, this version, the channel's two manifest
// addresses and this platform's key. Never fails.
updates::UpdatePrefs get_update_prefs(platform::shell::Shell& shell, const p2p::state::AppState& state);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::update
