#include "src/commands/settings.h"

#include "formats/json/writer.h"
#include "formats/setting_values.h"
#include "platform/shell/shell.h"
#include "src/commands/windows.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state.h"
#include "src/settings.h"
#include "src/tray.h"

namespace quor::commands::settings {
namespace {

using quor::settings::Settings;

error::AppResult<std::string> settings_reply(Result<Settings> saved) {
  if (!saved) return fail(error::AppError(saved.error()));
  return quor::settings::encode_compact(*saved);
}

}  // namespace

void set_launch_on_login(platform::shell::Shell& shell, bool enabled) {
  if (auto done = shell.set_autostart(enabled); !done)
    logging::warn("quor::commands::settings", "failed to update launch-on-login: " + done.error().message());
}

std::string hotkey_reply(const Settings& settings, const std::optional<std::string>& hotkey_error) {
  formats::json::Writer w;
  w.begin_object();
  w.key("settings");
  w.raw(quor::settings::encode_compact(settings));
  w.key("hotkeyError");
  if (hotkey_error) w.string(*hotkey_error);
  else w.null();
  w.end_object();
  return std::move(w).take();
}

void register_commands(Handlers& h) {
  h.add("get_settings", [](Call& c) -> error::AppResult<std::string> {
    return quor::settings::encode_compact(QUOR_TRY(app_state(c))->settings());
  });
  h.add("set_sync_host", [](Call& c) -> error::AppResult<std::string> {
    bool enabled = QUOR_TRY(c.args.get<bool>("enabled"));
    auto port = QUOR_TRY(c.args.get<std::uint16_t>("port"));
    auto state = QUOR_TRY(app_state(c));
    if (port < 1024) return fail("pick a port at or above 1024");
    auto saved = QUOR_TRY(state->set_sync_host(enabled, port));
    // The node reads the port at its next start; only launch at login follows now.
    set_launch_on_login(c.shell, enabled);
    return quor::settings::encode_compact(saved);
  });
  h.add("set_layout", [](Call& c) -> error::AppResult<std::string> {
    auto layout = QUOR_TRY(c.args.get<quor::settings::Layout>("layout"));
    auto state = QUOR_TRY(app_state(c));
    auto saved = QUOR_TRY(state->set_layout(layout));
    run::refresh_tray(c.shell);
    events::emit_settings_changed(c.shell, saved);
    // The layout now in force, which a later change may already have replaced.
    if (state->settings().layout == quor::settings::Layout::kLindove) {
      QUOR_TRY(windows::open_friends_window(c.shell));
      if (auto main = c.shell.window("main")) (void)main->hide();
    } else {
      windows::show_main(c.shell);
      QUOR_TRY(windows::close_friends_window(c.shell));
    }
    return quor::settings::encode_compact(saved);
  });
  h.add("set_klipy_api_key", [](Call& c) -> error::AppResult<std::string> {
    auto key = QUOR_TRY(c.args.get<std::string>("key"));
    return settings_reply(QUOR_TRY(app_state(c))->set_klipy_api_key(key));
  });
  h.add("set_system_notifications", [](Call& c) -> error::AppResult<std::string> {
    bool enabled = QUOR_TRY(c.args.get<bool>("enabled"));
    auto saved = QUOR_TRY(QUOR_TRY(app_state(c))->set_system_notifications(enabled));
    events::emit_settings_changed(c.shell, saved);
    return quor::settings::encode_compact(saved);
  });
  // Mouse buttons are not captured on this system; a mouse-button hotkey is
  // reported by the shortcut registration instead.
  h.add("capture_mouse_button", [](Call& c) -> error::AppResult<std::string> {
    (void)QUOR_TRY(c.args.get<bool>("waiting"));
    return std::string("null");
  });
}

}  // namespace quor::commands::settings
