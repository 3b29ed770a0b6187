/*
 * Opens, raises and closes the secondary windows, with the label as the key to each one. An open
 * call first looks for its label and brings that window forward; otherwise it builds the options
 * and creates the window, and if that fails it looks again, because a command running at the same
 * time may have won. Ids are checked before they become part of a label or a page address. The
 * friends window and the overlay need further steps once created: a close listener and a delayed
 * reveal for the one, click-through and placing for the other. The commands at the end read their
 * arguments and pass them on.
 */
#include "src/commands/windows.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "src/events.h"
#include "src/exit.h"
#include "src/lib.h"
#include "src/p2p/state/state.h"

namespace quor::commands::windows {
namespace {

using platform::shell::LogicalSize;
using platform::shell::Monitor;
using platform::shell::PhysicalPosition;

// The friends window is created hidden, and open_friends_window shows it after this long.
constexpr std::chrono::seconds kFriendsRevealDelay{2};

// Empty text is refused, so an id that passes has at least one digit; both letter cases pass.
bool is_hex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Cut toward zero into a signed 32-bit number, saturating; NaN gives 0.
int to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Show, restore from minimised, focus: the order the page's commands use.
void bring_forward(Shell& shell, std::string_view label) {
  auto w = shell.window(label);
  if (!w) return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

// The common base of the windows here: the page draws its own frame, so decorations are off.
// Options not set here keep the defaults of WindowOptions until the caller changes them.
WindowOptions frameless(std::string label, std::string url, std::string title, LogicalSize size,
                        std::optional<LogicalSize> min, std::optional<LogicalSize> max = std::nullopt) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.inner_size = size;
  o.min_size = min;
  o.max_size = max;
  o.decorations = false;
  return o;
}

// A window that is not there is no error, and the result of closing is dropped, so the close
// functions below report success either way.
void close_label(Shell& shell, std::string_view label) {
  if (auto w = shell.window(label)) (void)w->close();
}

std::string built(std::string_view prefix, const Error& e) { return std::string(prefix) + e.message(); }

// Commands run at the same time: when building a window failed because a call
// just before built the same one, that window is brought forward instead.
bool built_meanwhile(Shell& shell, std::string_view label) {
  if (!shell.window(label)) return false;
  bring_forward(shell, label);
  return true;
}

// Closing the friends window quits only when start-up never set its flag in
// the friends-first layout; setup always sets it, so in practice the window
// just closes.
void on_friends_window_close(Shell& shell) {
  if (run::startup_flag(shell)) return;
  if (run::friends_first(shell)) exit::quit(shell);
}

}  // namespace

WindowOptions friends_window_options() {
  auto o = frameless("friends", "index.html?window=friends", "Friends", {370, 780}, LogicalSize{300, 420},
                     LogicalSize{520, 8192});
  // Stays hidden until the timer in open_friends_window, or an earlier call that brings it
  // forward, shows it.
  o.visible = false;
  return o;
}

WindowOptions chat_window_options(std::string_view account_id) {
  return frameless("chat-" + std::string(account_id),
                   "index.html?window=chat&account=" + std::string(account_id), "Quor", {460, 620},
                   LogicalSize{340, 380});
}

// The ids enter the address unescaped, which relies on the character check in
// channel_window_label; ids it refuses leave the label empty. Call it with checked ids, as
// open_channel_window does.
WindowOptions channel_window_options(std::string_view namespace_id, std::string_view channel_id, bool join) {
  std::string url = "index.html?window=channel&server=" + std::string(namespace_id) +
                    "&channel=" + std::string(channel_id);
  if (join) url += "&join=1";
  return frameless(channel_window_label(namespace_id, channel_id).value_or(""), std::move(url), "Quor",
                   {760, 640}, LogicalSize{380, 380});
}

WindowOptions scan_lens_options() {
  auto o = frameless("scan-lens", "index.html?window=lens", "Read a QR code", {320, 320}, LogicalSize{200, 200});
  o.transparent = true;
  o.always_on_top = true;
  return o;
}

WindowOptions overlay_window_options() {
  // overlay_position computes with this same 260 by 320 size, so the two must change together.
  auto o = frameless("overlay", "index.html?window=overlay", "Quor overlay", {260, 320}, std::nullopt);
  o.transparent = true;
  o.always_on_top = true;
  o.resizable = false;
  o.focus = false;
  o.shadow = false;
  o.skip_taskbar = true;
  return o;
}

// The namespace must be hex and the channel 1 to 128 letters, digits, "_" or "-". Namespace "ab12"
// and channel "general" give "channel-ab12-general". Hex holds no hyphen, so two different pairs
// cannot share a label. The "channel-" start is also what the permission table's "channel-*" group
// names.
std::optional<std::string> channel_window_label(std::string_view namespace_id, std::string_view channel_id) {
  if (!is_hex(namespace_id)) return std::nullopt;
  if (channel_id.empty() || channel_id.size() > 128) return std::nullopt;
  for (char c : channel_id) {
    bool good = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    if (!good) return std::nullopt;
  }
  return "channel-" + std::string(namespace_id) + "-" + std::string(channel_id);
}

// Scales the overlay's logical size and a margin of 16 to physical pixels, then measures from the
// monitor's own origin. On a 1920 by 1080 monitor at (0, 0) with scale 1.5 the size is 390 by 480
// and the margin 24, so the bottom right corner gives (1506, 576) and the top left gives (24, 24).
PhysicalPosition overlay_position(const Monitor& m, quor::settings::OverlayCorner corner) {
  double s = m.scale_factor;
  long long w = to_i32(260 * s), h = to_i32(320 * s), margin = to_i32(16 * s);
  long long left = m.position.x + margin, right = m.position.x + m.size.width - w - margin;
  long long top = m.position.y + margin, bottom = m.position.y + m.size.height - h - margin;
  auto clamp = [](long long v) { return to_i32(static_cast<double>(v)); };
  using quor::settings::OverlayCorner;
  bool is_right = corner == OverlayCorner::kTopRight || corner == OverlayCorner::kBottomRight;
  bool is_bottom = corner == OverlayCorner::kBottomLeft || corner == OverlayCorner::kBottomRight;
  return {clamp(is_right ? right : left), clamp(is_bottom ? bottom : top)};
}

void show_window(Shell& shell, std::string_view label) {
  auto w = shell.window(label);
  if (!w) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

void show_main(Shell& shell) { bring_forward(shell, "main"); }

Status open_friends_window(Shell& shell) {
  if (shell.window("friends")) {
    bring_forward(shell, "friends");
    return ok();
  }
  auto w = shell.create_window(friends_window_options());
  // The call that lost the race returns here, so the close listener and the timer below are set up
  // just by the call that created the window.
  if (!w && built_meanwhile(shell, "friends")) return ok();
  if (!w) return fail(built("could not open the friends window: ", w.error()));
  // Weak: the shell keeps its listeners, which must not keep the shell.
  std::weak_ptr<Shell> weak_shell = shell.shared_from_this();
  shell.on_close_requested("friends", [weak_shell] {
    if (auto handle = weak_shell.lock()) on_friends_window_close(*handle);
  });
  // Weak as well, so that the pending timer does not keep a window alive that was closed within
  // the delay.
  std::weak_ptr<platform::shell::Window> weak = *w;
  shell.run_after(kFriendsRevealDelay, [weak] {
    if (auto window = weak.lock()) (void)window->show();
  });
  return ok();
}

Status close_friends_window(Shell& shell) {
  close_label(shell, "friends");
  return ok();
}

Status open_overlay_window(Shell& shell) {
  // An overlay already open is shown without being given focus or moved; place_overlay is what
  // moves it.
  if (auto w = shell.window("overlay")) {
    (void)w->show();
    return ok();
  }
  auto w = shell.create_window(overlay_window_options());
  if (!w && shell.window("overlay")) return ok();  // opened meanwhile by another call
  if (!w) return fail(built("could not open the overlay: ", w.error()));
  (void)(*w)->set_ignore_cursor_events(true);
  place_overlay(shell);
  return ok();
}

Status close_overlay_window(Shell& shell) {
  close_label(shell, "overlay");
  return ok();
}

void place_overlay(Shell& shell) {
  auto w = shell.window("overlay");
  if (!w) return;
  auto monitor = w->current_monitor();
  // Two cases end here: the query failed, or it found no monitor. The overlay then stays where it
  // is.
  if (!monitor || !*monitor) return;
  auto state = shell.state().get<p2p::state::AppState>();
  // Without the application state, the corner is the one a fresh Settings starts with.
  auto corner = state ? state->settings().overlay_corner : quor::settings::Settings{}.overlay_corner;
  (void)w->set_outer_position(overlay_position(**monitor, corner));
}

Status open_chat_window(Shell& shell, std::string_view account_id) {
  // Checked first, because the id becomes part of both the label and the page address.
  if (!is_hex(account_id)) return fail("that is not an account");
  std::string label = "chat-" + std::string(account_id);
  if (shell.window(label)) {
    bring_forward(shell, label);
    return ok();
  }
  if (auto w = shell.create_window(chat_window_options(account_id)); !w && !built_meanwhile(shell, label))
    return fail(built("could not open the chat window: ", w.error()));
  return ok();
}

Status open_channel_window(Shell& shell, std::string_view namespace_id, std::string_view channel_id, bool join) {
  auto label = channel_window_label(namespace_id, channel_id);
  if (!label) return fail("that is not a channel");
  if (shell.window(*label)) {
    bring_forward(shell, *label);
    // The page in an open window was loaded with its old address, so the wish to join reaches it
    // as an event; a new window reads it from "&join=1".
    if (join) events::emit_join_room(shell, namespace_id, channel_id);
    return ok();
  }
  if (auto w = shell.create_window(channel_window_options(namespace_id, channel_id, join));
      !w && !built_meanwhile(shell, *label))
    return fail(built("could not open the channel window: ", w.error()));
  return ok();
}

Status open_scan_lens(Shell& shell) {
  if (shell.window("scan-lens")) {
    bring_forward(shell, "scan-lens");
    return ok();
  }
  if (auto w = shell.create_window(scan_lens_options()); !w && !built_meanwhile(shell, "scan-lens"))
    return fail(built("could not open the lens: ", w.error()));
  return ok();
}

// In the friends-first layout the friends window is opened if need be; in the other the main
// window must already exist, as nothing here creates it. The event goes out last, once there is a
// window to receive it.
Status show_servers(Shell& shell, std::optional<std::string> namespace_id) {
  if (run::friends_first(shell)) {
    QUOR_TRY(open_friends_window(shell));
  } else {
    if (!shell.window("main")) return fail("the main window is not there");
    show_main(shell);
  }
  if (namespace_id) events::emit_show_server(shell, *namespace_id);
  return ok();
}

bool any_window_focused(Shell& shell) {
  for (const auto& w : shell.windows()) {
    auto focused = w->is_focused();
    // A window whose focus cannot be queried counts as not focused, and the search goes on.
    if (focused && *focused) return true;
  }
  return false;
}

void register_commands(Handlers& h) {
  h.add_immediate("app_focused", [](Shell& shell) -> Reply {
    return std::string(any_window_focused(shell) ? "true" : "false");
  });
  h.add("open_friends_window", [](Call& c) -> CommandTask { co_return null_reply(open_friends_window(c.shell)); });
  h.add("close_friends_window", [](Call& c) -> CommandTask { co_return null_reply(close_friends_window(c.shell)); });
  h.add("open_overlay_window", [](Call& c) -> CommandTask { co_return null_reply(open_overlay_window(c.shell)); });
  h.add("close_overlay_window", [](Call& c) -> CommandTask { co_return null_reply(close_overlay_window(c.shell)); });
  h.add("open_scan_lens", [](Call& c) -> CommandTask { co_return null_reply(open_scan_lens(c.shell)); });
  h.add("open_chat_window", [](Call& c) -> CommandTask {
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    co_return null_reply(open_chat_window(c.shell, account));
  });
  // All three arguments are read before anything opens, so a call with a bad argument leaves the
  // windows as they were.
  h.add("open_channel_window", [](Call& c) -> CommandTask {
    auto ns = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
    bool join = QUOR_CO_TRY(c.args.get<bool>("join"));
    co_return null_reply(open_channel_window(c.shell, ns, channel, join));
  });
  h.add("show_servers", [](Call& c) -> CommandTask {
    auto ns = QUOR_CO_TRY(c.args.optional<std::string>("namespaceId"));
    co_return null_reply(show_servers(c.shell, std::move(ns)));
  });
}

}  // namespace quor::commands::windows
