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

namespace quor::commands::settings {

// Switches launch at login; a failure is logged, never returned.
void set_launch_on_login(platform::shell::Shell& shell, bool enabled);

// The reply of the shortcut commands: {"settings":...,"hotkeyError":...}.
std::string hotkey_reply(const quor::settings::Settings& settings, const std::optional<std::string>& hotkey_error);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::settings
