// The page's settings commands: each stores the change through the
// application state (which writes settings.json first) and then applies it
// to launch at login, windows, shortcuts, the call and the node's relays.
#pragma once

#include <optional>
#include <string>

#include "src/commands/handlers.h"

namespace quor::settings {
struct Settings;
}
namespace quor::p2p {
class P2pNode;
}

namespace quor::commands::settings {

// Switches launch at login; a failure is logged, never returned.
void set_launch_on_login(platform::shell::Shell& shell, bool enabled);

// The reply of the shortcut commands: {"settings":...,"hotkeyError":...}.
std::string hotkey_reply(const quor::settings::Settings& settings, const std::optional<std::string>& hotkey_error);

// Makes the user's relay (`custom`) the one home relay, or without it goes
// back to the servers' VPS relays, and drops the relay set before
// (`previous`). Endpoint failures are not reported: the setting is saved.
void switch_home_relays(const p2p::P2pNode& node, const std::optional<std::string>& custom,
                        const std::optional<std::string>& previous);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::settings
