// The application's secondary windows (friends, chat, channel, QR lens,
// overlay): building them by label, bringing them forward, closing them, and
// the window commands of the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell/shell.h"
#include "src/commands/handlers.h"
#include "src/settings.h"

namespace quor::commands::windows {

using platform::shell::Shell;
using platform::shell::WindowOptions;

WindowOptions friends_window_options();
WindowOptions chat_window_options(std::string_view account_id);
WindowOptions channel_window_options(std::string_view namespace_id, std::string_view channel_id, bool join);
WindowOptions scan_lens_options();
WindowOptions overlay_window_options();

// "channel-<namespace>-<channel>", or none when either id is not acceptable.
std::optional<std::string> channel_window_label(std::string_view namespace_id, std::string_view channel_id);

// Where the overlay goes on a monitor for a corner setting.
platform::shell::PhysicalPosition overlay_position(const platform::shell::Monitor& monitor,
                                                   quor::settings::OverlayCorner corner);

// Un-minimises, shows and focuses a window; nothing when it does not exist.
void show_window(Shell& shell, std::string_view label);
// Shows, un-minimises and focuses "main".
void show_main(Shell& shell);

Status open_friends_window(Shell& shell);
Status close_friends_window(Shell& shell);
Status open_overlay_window(Shell& shell);
Status close_overlay_window(Shell& shell);
void place_overlay(Shell& shell);
Status open_chat_window(Shell& shell, std::string_view account_id);
Status open_channel_window(Shell& shell, std::string_view namespace_id, std::string_view channel_id, bool join);
Status open_scan_lens(Shell& shell);
Status show_servers(Shell& shell, std::optional<std::string> namespace_id);
bool any_window_focused(Shell& shell);

// app_focused and the window commands.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::windows
