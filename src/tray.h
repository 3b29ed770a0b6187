// The tray icon and its menu: status entries, the friends entry of the
// friends-first layout, the voice call entries and quit; the icon's opacity
// follows the status. Refreshed in place whenever status or voice change.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace quor::run {

using platform::shell::Menu;
using platform::shell::Shell;
using platform::shell::RgbaImage;

Menu build_tray_menu(Shell& shell);
std::string tray_tooltip(Shell& shell);

// Opacity floor of the glyph: 0.18 while away, else 0.45.
double tray_opacity_floor(Shell& shell);
// Draws the picture black, its red channel carrying the opacity above floor.
RgbaImage tint_tray_icon(RgbaImage picture, double floor);
// The tinted embedded picture; none when it cannot be decoded.
std::optional<RgbaImage> tray_icon_image(Shell& shell);

// Builds the tray icon "main" (setup).
Status build_tray(Shell& shell);

void on_tray_menu_event(Shell& shell, const std::string& id);
void on_tray_icon_event(Shell& shell, const platform::shell::TrayIconEvent& event);

// Schedules refresh_tray_now on the main thread and returns at once.
void refresh_tray(Shell& shell);
// Through the application handle cell; nothing while it is empty.
void refresh_tray();
void refresh_tray_now(Shell& shell);

// Tells every window the call state and refreshes the tray.
void voice_state_changed(Shell& shell);

}  // namespace quor::run
