#include "src/commands/settings.h"

#include "formats/json/writer.h"
#include "formats/setting_values.h"
#include "platform/shell/shell.h"
#include "src/commands/windows.h"
#include "src/events.h"
#include "src/hotkey.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"
#include "src/text.h"
#include "src/tray.h"

namespace quor::commands::settings {
namespace {

using platform::shell::Shell;
using quor::settings::Settings;

constexpr char kTarget[] = "quor::commands::settings";
constexpr const char* kMouseButtons[] = {"Mouse3", "Mouse4", "Mouse5"};

error::AppResult<std::string> settings_reply(Result<Settings> saved) {
  if (!saved) return fail(error::AppError(saved.error()));
  return quor::settings::encode_compact(*saved);
}

// The custom relay a stored relay text stands for; a text that no longer
// reads counts as none.
std::optional<std::string> custom_relay(std::string_view text) {
  auto parsed = quor::settings::parse_relay_url(text);
  if (!parsed || !*parsed) return std::nullopt;
  return (*parsed)->href;
}

// While the page waits for a mouse button, the three buttons are grabbed for
// it alone; the settings' own shortcuts come back when the wait ends.
void watch_mouse_buttons(Shell& shell, bool waiting) {
  if (!waiting) {
    if (auto failure = hotkey::apply(shell)) logging::warn(kTarget, "could not register the shortcuts: " + *failure);
    return;
  }
  shell.unregister_shortcuts();
  std::weak_ptr<Shell> weak = shell.shared_from_this();
  for (const char* button : kMouseButtons) {
    auto grabbed = shell.register_shortcut(button, [weak, button](bool pressed) {
      if (!pressed) return;
      if (auto shell = weak.lock()) events::emit_mouse_button_captured(*shell, button);
    });
    if (!grabbed)
      logging::warn(kTarget, std::string("could not watch ") + button + ": " + grabbed.error().message());
  }
}

}  // namespace

void switch_home_relays(const p2p::P2pNode& node, const std::optional<std::string>& custom,
                        const std::optional<std::string>& previous) {
  // The transport has no preset relays in this system: without the user's
  // relay the home relays are the servers' VPS relays alone.
  const auto& endpoint = node.endpoint();
  if (custom && endpoint.valid()) endpoint.insert_relay(*custom);
  std::vector<std::string> vps;
  if (const auto& relays = node.relays()) {
    std::lock_guard lock(relays->mutex);
    relays->record.custom = custom;
    vps = relays->record.vps.vps();
  }
  if (!endpoint.valid()) return;
  if (!custom) {
    for (const auto& url : vps) node.reapply_relays(url);
  }
  std::vector<std::string> gone;
  if (previous) gone.push_back(*previous);
  if (custom) gone.insert(gone.end(), vps.begin(), vps.end());
  for (const auto& url : gone)
    if (url != custom) endpoint.remove_relay(url);
}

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
  h.add("get_settings", [](Call& c) -> CommandTask {
    co_return quor::settings::encode_compact(QUOR_CO_TRY(app_state(c))->settings());
  });
  h.add("set_sync_host", [](Call& c) -> CommandTask {
    bool enabled = QUOR_CO_TRY(c.args.get<bool>("enabled"));
    auto port = QUOR_CO_TRY(c.args.get<std::uint16_t>("port"));
    auto state = QUOR_CO_TRY(app_state(c));
    if (port < 1024) co_return fail("pick a port at or above 1024");
    auto saved = QUOR_CO_TRY(state->set_sync_host(enabled, port));
    // The node reads the port at its next start; only launch at login follows now.
    set_launch_on_login(c.shell, enabled);
    co_return quor::settings::encode_compact(saved);
  });
  h.add("set_layout", [](Call& c) -> CommandTask {
    auto layout = QUOR_CO_TRY(c.args.get<quor::settings::Layout>("layout"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_layout(layout));
    run::refresh_tray(c.shell);
    events::emit_settings_changed(c.shell, saved);
    // The layout now in force, which a later change may already have replaced.
    if (state->settings().layout == quor::settings::Layout::kLindove) {
      QUOR_CO_TRY(windows::open_friends_window(c.shell));
      if (auto main = c.shell.window("main")) (void)main->hide();
    } else {
      windows::show_main(c.shell);
      QUOR_CO_TRY(windows::close_friends_window(c.shell));
    }
    co_return quor::settings::encode_compact(saved);
  });
  h.add("set_klipy_api_key", [](Call& c) -> CommandTask {
    auto key = QUOR_CO_TRY(c.args.get<std::string>("key"));
    co_return settings_reply(QUOR_CO_TRY(app_state(c))->set_klipy_api_key(key));
  });
  h.add("set_system_notifications", [](Call& c) -> CommandTask {
    bool enabled = QUOR_CO_TRY(c.args.get<bool>("enabled"));
    auto saved = QUOR_CO_TRY(QUOR_CO_TRY(app_state(c))->set_system_notifications(enabled));
    events::emit_settings_changed(c.shell, saved);
    co_return quor::settings::encode_compact(saved);
  });
  h.add("set_overlay", [](Call& c) -> CommandTask {
    bool enabled = QUOR_CO_TRY(c.args.get<bool>("enabled"));
    auto mode = QUOR_CO_TRY(c.args.get<quor::settings::OverlayMode>("mode"));
    auto corner = QUOR_CO_TRY(c.args.get<quor::settings::OverlayCorner>("corner"));
    auto hotkey = QUOR_CO_TRY(c.args.get<std::string>("hotkey"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_overlay(enabled, mode, corner, std::move(hotkey)));
    if (enabled) {
      QUOR_CO_TRY(windows::open_overlay_window(c.shell));
      // An overlay that was already open moves to the new corner too.
      windows::place_overlay(c.shell);
    } else {
      QUOR_CO_TRY(windows::close_overlay_window(c.shell));
    }
    co_return hotkey_reply(saved, hotkey::apply(c.shell));
  });
  h.add("set_push_to_talk", [](Call& c) -> CommandTask {
    bool enabled = QUOR_CO_TRY(c.args.get<bool>("enabled"));
    auto hotkey = QUOR_CO_TRY(c.args.get<std::string>("hotkey"));
    auto state = QUOR_CO_TRY(app_state(c));
    std::string trimmed(text::trim(hotkey));
    if (enabled && trimmed.empty()) co_return fail("a hotkey is required to enable push-to-talk");
    auto saved = QUOR_CO_TRY(state->set_push_to_talk(enabled, std::move(trimmed)));
    auto& voice = state->voice();
    if (voice.current().namespace_id) {
      // Push to talk starts silent; without it the microphone is open.
      voice.set_muted(enabled);
      run::refresh_tray(c.shell);
      run::voice_state_changed(c.shell);
    }
    co_return hotkey_reply(saved, hotkey::apply(c.shell));
  });
  h.add("set_relay_url", [](Call& c) -> CommandTask {
    auto url = QUOR_CO_TRY(c.args.get<std::string>("url"));
    auto state = QUOR_CO_TRY(app_state(c));
    std::string trimmed(text::trim(url));
    auto parsed = QUOR_CO_TRY(quor::settings::parse_relay_url(trimmed));
    auto change = QUOR_CO_TRY(state->set_relay_url(trimmed));
    std::optional<std::string> custom;
    if (parsed) custom = parsed->href;
    switch_home_relays(state->node(), custom, custom_relay(change.previous));
    co_return quor::settings::encode_compact(change.settings);
  });
  h.add("capture_mouse_button", [](Call& c) -> CommandTask {
    bool waiting = QUOR_CO_TRY(c.args.get<bool>("waiting"));
    watch_mouse_buttons(c.shell, waiting);
    co_return std::string("null");
  });
}

}  // namespace quor::commands::settings
