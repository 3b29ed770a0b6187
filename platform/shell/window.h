// Windows of the desktop shell: what a window is built with and what can be
// asked of it. Every operation may be called from any thread; the shell
// carries it out on its main thread and waits for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quor::platform::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// A monitor's whole area (not the work area) in physical pixels.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct WindowOptions {
  std::string label;
  // Page address relative to the application's own origin ("index.html?window=friends").
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;  // the window and its web view
  bool always_on_top = false;
  bool focus = true;  // takes the focus when shown
  bool shadow = true;
  bool skip_taskbar = false;
  // Closing (by the user, the window manager or close()) hides the window
  // and keeps it, page and all, so it can be shown again; destroy() ends it.
  bool hide_on_close = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status toggle_maximize() = 0;
  // Asks the window to close as if the user had closed it: the request
  // travels through the event loop and close listeners see it.
  virtual Status close() = 0;
  // Closes without asking the close listeners.
  virtual Status destroy() = 0;
  virtual Status set_title(const std::string& title) = 0;
  // Clicks and pointer movement pass through the window when true.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(LogicalSize size) = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  // None when the window is on no known monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace quor::platform::shell
