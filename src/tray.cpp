/*
 * Builds the tray's menu, tooltip and icon from the application state and turns clicks back into
 * changes of that state. The menu ids tie the two sides together: the handler compares the same
 * strings the builder gives out. A status or mute change goes into the state first and a refresh
 * is asked for afterwards, which rebuilds the tray on the main thread from whatever the state
 * holds by then.
 */
#include "src/tray.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/spawn.h"
#include "platform/shell/image.h"
#include "src/commands/voice/voice.h"
#include "src/commands/windows.h"
#include "src/events.h"
#include "src/exit.h"
#include "src/lib.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"

namespace quor::run {
namespace {

using core::schema::MemberStatus;
using platform::shell::MenuItem;

// The pair {"Harbour", "general"} becomes "Harbour · general". No label gives no text, which the
// menu takes as the sign to leave out the voice entries and the tooltip to show the bare name.
std::optional<std::string> label_text(const std::optional<std::pair<std::string, std::string>>& label) {
  if (!label) return std::nullopt;
  return label->first + " \u00b7 " + label->second;
}

events::Status event_status(MemberStatus status) {
  switch (status) {
    case MemberStatus::kOnline: return events::Status::kOnline;
    case MemberStatus::kAway: return events::Status::kAway;
    case MemberStatus::kBusy: return events::Status::kBusy;
  }
  // Only a value outside the three enumerators gets here, and it counts as online.
  return events::Status::kOnline;
}

// Propagation in a task of its own, which keeps the state it reads.
platform::runtime::Task<void> propagate_holding(std::shared_ptr<AppState> state) {
  // The pointer is a by-value parameter, so it lives in the coroutine's frame and the reference
  // stays valid across every suspension.
  co_await p2p::profile::propagate_status(*state);
}

void tray_set_status(std::shared_ptr<Shell> shell, MemberStatus status) {
  auto state = shell->state().get<AppState>();
  if (!state) return;
  // This comes before the refresh because the menu's check marks and the icon's opacity are read
  // back from the state, not passed along.
  state->set_chosen_status(status);
  events::emit_status_changed(*shell, event_status(status));
  refresh_tray();
  // Chosen from the tray, the status spreads even when it did not change:
  // the user asked for it to be seen.
  platform::runtime::spawn(runtime().executor(), propagate_holding(std::move(state)));
}

void tray_toggle_mute(std::shared_ptr<Shell> shell) {
  // The new value is the opposite of the voice state's own, not of the menu's check mark, which
  // may be older. Without a state nothing is toggled, but the refresh below still happens.
  if (auto state = shell->state().get<AppState>()) state->voice().set_muted(!state->voice().current().muted);
  voice_state_changed(*shell);
}

// The page's own leave, in a task that keeps what it reads.
platform::runtime::Task<void> leave_holding(std::shared_ptr<Shell> shell, std::shared_ptr<AppState> state) {
  co_await commands::voice::leave_call(*shell, *state);
}

void tray_leave_voice(std::shared_ptr<Shell> shell) {
  auto state = shell->state().get<AppState>();
  if (!state) return;
  platform::runtime::spawn(runtime().executor(), leave_holding(std::move(shell), std::move(state)));
}

}  // namespace

// The menu is a snapshot: nothing in it follows later changes, so each refresh builds it again.
// With no AppState, Online is checked and the friends and voice entries are absent.
Menu build_tray_menu(Shell& shell) {
  MemberStatus status = MemberStatus::kOnline;
  std::optional<std::pair<std::string, std::string>> label;
  bool muted = false;
  bool friends_first = false;
  if (auto state = shell.state().get<AppState>()) {
    status = state->status();
    label = state->voice_label();
    muted = state->voice().current().muted;
    friends_first = state->settings().layout == settings::Layout::kLindove;
  }
  using Kind = MenuItem::Kind;
  Menu menu = {
      {Kind::kCheck, "status-online", "Online", status == MemberStatus::kOnline, true},
      {Kind::kCheck, "status-away", "Away", status == MemberStatus::kAway, true},
      {Kind::kCheck, "status-busy", "Busy", status == MemberStatus::kBusy, true},
      {Kind::kSeparator, "", "", false, true},
  };
  if (friends_first) {
    menu.push_back({Kind::kEntry, "friends", "Friends", false, true});
    menu.push_back({Kind::kSeparator, "", "", false, true});
  }
  if (auto text = label_text(label)) {
    // This id has no branch in on_tray_menu_event; the entry only shows text.
    menu.push_back({Kind::kEntry, "voice-label", *text, false, false});
    menu.push_back({Kind::kCheck, "voice-mute", "Mute microphone", muted, true});
    menu.push_back({Kind::kEntry, "voice-leave", "Leave voice channel", false, true});
    menu.push_back({Kind::kSeparator, "", "", false, true});
  }
  menu.push_back({Kind::kEntry, "quit", "Exit Quor", false, true});
  return menu;
}

std::string tray_tooltip(Shell& shell) {
  if (auto state = shell.state().get<AppState>())
    if (auto text = label_text(state->voice_label())) return "Quor \u2014 " + *text;
  return "Quor";
}

double tray_opacity_floor(Shell& shell) {
  auto state = shell.state().get<AppState>();
  return state && state->status() == MemberStatus::kAway ? 0.18 : 0.45;
}

RgbaImage tint_tray_icon(RgbaImage picture, double floor) {
  // Each pixel is four bytes, red first and alpha last. The bound on i + 3 leaves an incomplete
  // last pixel untouched.
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    std::uint8_t* p = &picture.pixels[i];
    if (p[3] == 0) continue;
    // Red up to 128 gives 0 and red 255 gives 1. For an opaque pixel and a floor of 0.45, red 128
    // ends with alpha 115 (114.75 rounded) and red 255 keeps 255.
    double e = std::clamp((p[0] - 128.0) / 127.0, 0.0, 1.0);
    double alpha = std::round(p[3] * (e * (1.0 - floor) + floor));  // halves away from zero
    p[0] = p[1] = p[2] = 0;
    p[3] = static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
  }
  return picture;
}

// When this gives none, build_tray falls back to the window icon, while refresh_tray_now leaves
// the present icon in place.
std::optional<RgbaImage> tray_icon_image(Shell& shell) {
  auto picture = platform::shell::decode_png(shell.context().tray_icon_png);
  if (!picture) return std::nullopt;
  return tint_tray_icon(std::move(*picture), tray_opacity_floor(shell));
}

Status build_tray(Shell& shell) {
  platform::shell::TrayIconOptions options;
  // refresh_tray_now looks the icon up by this id, so the two must stay the same.
  options.id = "main";
  if (auto icon = tray_icon_image(shell)) options.icon = std::move(*icon);
  else options.icon = shell.context().default_window_icon;
  // The bare name stands until the first refresh puts the call's label into the tooltip.
  options.tooltip = "Quor";
  options.menu = build_tray_menu(shell);
  options.menu_on_left_click = false;
  auto handle = shell.shared_from_this();
  // The callbacks hold the shell weakly, so they do not keep it alive, and an event that comes
  // after its end does nothing.
  std::weak_ptr<Shell> weak = handle;
  options.on_menu_event = [weak](const std::string& id) {
    if (auto s = weak.lock()) on_tray_menu_event(*s, id);
  };
  options.on_icon_event = [weak](const platform::shell::TrayIconEvent& e) {
    if (auto s = weak.lock()) on_tray_icon_event(*s, e);
  };
  QUOR_TRY(shell.create_tray(std::move(options)));
  return ok();
}

void on_tray_menu_event(Shell& shell, const std::string& id) {
  // The spawned actions capture this strong pointer, so the shell outlives them. An id without a
  // branch is ignored.
  auto handle = shell.shared_from_this();
  if (id == "quit") {
    exit::quit(shell);
  } else if (id == "friends") {
    shell.spawn([handle] { (void)commands::windows::open_friends_window(*handle); });
  } else if (id == "voice-mute") {
    shell.spawn([handle] { tray_toggle_mute(handle); });
  } else if (id == "voice-leave") {
    shell.spawn([handle] { tray_leave_voice(handle); });
  } else if (id == "status-online" || id == "status-away" || id == "status-busy") {
    // The test above lets in only three ids, so the last arm can only mean busy.
    MemberStatus status = id == "status-online" ? MemberStatus::kOnline
                          : id == "status-away" ? MemberStatus::kAway
                                                : MemberStatus::kBusy;
    shell.spawn([handle, status] { tray_set_status(handle, status); });
  }
}

void on_tray_icon_event(Shell& shell, const platform::shell::TrayIconEvent& event) {
  using platform::shell::TrayIconEvent;
  // Press and release are told apart by the state; acting on the release alone avoids showing the
  // window on both.
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == platform::shell::MouseButton::kLeft &&
      event.state == platform::shell::ButtonState::kReleased)
    show_primary_window(shell);
}

void refresh_tray(Shell& shell) {
  // A queued refresh does not keep the shell alive. The state is read when the refresh runs, so it
  // shows the newest values even if they changed after it was asked for.
  std::weak_ptr<Shell> weak = shell.shared_from_this();
  shell.run_on_main([weak] {
    if (auto s = weak.lock()) refresh_tray_now(*s);
  });
}

void refresh_tray() {
  if (auto shell = app_handle()) refresh_tray(*shell);
}

void refresh_tray_now(Shell& shell) {
  auto tray = shell.tray("main");
  // Without a tray there is nothing to update; build_tray reads the current state itself when it
  // makes one.
  if (!tray) return;
  (void)tray->set_menu(build_tray_menu(shell));
  (void)tray->set_tooltip(tray_tooltip(shell));
  if (auto icon = tray_icon_image(shell)) (void)tray->set_icon(std::move(*icon));
}

void voice_state_changed(Shell& shell) {
  if (auto state = shell.state().get<AppState>()) {
    auto current = state->voice().current();
    events::emit_voice_state_changed(shell, current.namespace_id, current.channel_id, current.muted);
  }
  refresh_tray();
}

}  // namespace quor::run
