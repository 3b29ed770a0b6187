// The application's two system-wide shortcuts, registered from the settings:
// one switches the overlay window on and off, the other opens the microphone
// while it is held (push to talk).
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace quor::hotkey {

// Replaces every shortcut this application holds with the ones the settings
// name. Answers the first registration that failed, in words, or none.
std::optional<std::string> apply(platform::shell::Shell& shell);

// Flips the overlay setting, saves it, then opens or closes the overlay and
// tells the windows.
void toggle_overlay(platform::shell::Shell& shell);

// Holding the key unmutes the microphone, releasing it mutes; only while
// push to talk is on and a call runs.
void on_push_to_talk(platform::shell::Shell& shell, bool pressed);

}  // namespace quor::hotkey
