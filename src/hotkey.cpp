/*
 * Binds the shortcuts named in the settings and carries out what they trigger. The callbacks that
 * apply registers hold the shell weakly and pass each event to toggle_overlay or on_push_to_talk,
 * which look AppState up again instead of relying on the settings apply read. Window and voice
 * work is handed to shell.spawn, and those tasks do nothing once the shell is gone.
 */
#include "src/hotkey.h"

#include <memory>

#include "src/commands/windows.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "src/text.h"
#include "src/tray.h"

namespace quor::hotkey {
namespace {

using platform::shell::Shell;
using p2p::state::AppState;

constexpr char kTarget[] = "quor::hotkey";

std::string registration_failure(const std::string& shortcut, const Error& error) {
  return shortcut + " could not be registered: " + error.message();
}

}  // namespace

std::optional<std::string> apply(Shell& shell) {
  auto state = shell.state().get<AppState>();
  // Comes before the state check, so without a state the old shortcuts are still dropped and the
  // answer is none.
  shell.unregister_shortcuts();
  if (!state) return std::nullopt;
  const settings::Settings settings = state->settings();
  std::weak_ptr<Shell> weak = shell.shared_from_this();
  std::optional<std::string> failure;

  // A setting of only blanks trims to empty and is skipped, not reported as a failure.
  const std::string overlay(text::trim(settings.overlay_hotkey));
  if (!overlay.empty()) {
    auto registered = shell.register_shortcut(overlay, [weak](bool pressed) {
      // Without this, the release would flip the overlay back.
      if (!pressed) return;
      if (auto shell = weak.lock()) toggle_overlay(*shell);
    });
    if (!registered) failure = registration_failure(overlay, registered.error());
  }

  if (settings.push_to_talk) {
    const std::string talk(text::trim(settings.push_to_talk_hotkey));
    // Mouse buttons ("Mouse3" to "Mouse5") are grabbed like keys here.
    if (!talk.empty()) {
      auto registered = shell.register_shortcut(talk, [weak](bool pressed) {
        if (auto shell = weak.lock()) on_push_to_talk(*shell, pressed);
      });
      // If both registrations fail, the overlay's text is kept.
      if (!registered && !failure) failure = registration_failure(talk, registered.error());
    }
  }
  return failure;
}

void toggle_overlay(Shell& shell) {
  auto state = shell.state().get<AppState>();
  if (!state) return;
  const bool enabled = !state->settings().overlay_enabled;
  // Saved first: when saving fails, the window stays as it was and no event goes out.
  auto saved = state->set_overlay_enabled(enabled);
  if (!saved) {
    logging::warn(kTarget, "could not record the overlay being toggled: " + saved.error().message());
    return;
  }
  std::weak_ptr<Shell> weak = shell.shared_from_this();
  shell.spawn([weak, enabled] {
    auto shell = weak.lock();
    if (!shell) return;
    (void)(enabled ? commands::windows::open_overlay_window(*shell) : commands::windows::close_overlay_window(*shell));
  });
  events::emit_settings_changed(shell, *saved);
}

void on_push_to_talk(Shell& shell, bool pressed) {
  std::weak_ptr<Shell> weak = shell.shared_from_this();
  shell.spawn([weak, pressed] {
    auto shell = weak.lock();
    if (!shell) return;
    auto state = shell->state().get<AppState>();
    // Read when the task runs, so a setting switched off since registration already counts.
    if (!state || !state->settings().push_to_talk) return;
    auto& voice = state->voice();
    if (!voice.current().namespace_id) return;  // not in a call
    voice.set_muted(!pressed);
    run::voice_state_changed(*shell);
  });
}

}  // namespace quor::hotkey
