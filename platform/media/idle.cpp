#include "platform/media/idle.h"

// Xlib defines macros (Status, None, Bool) that clash with our names: it is
// included here alone.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace quor::platform::media {

std::optional<std::uint64_t> idle_milliseconds(const std::string& display) {
  // A connection per question: asked once a few seconds, and a display that
  // goes away must not leave a dead connection behind.
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!dpy) return std::nullopt;
  std::optional<std::uint64_t> idle;
  int event_base = 0, error_base = 0;
  if (XScreenSaverQueryExtension(dpy, &event_base, &error_base)) {
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) idle = info->idle;
      XFree(info);
    }
  }
  XCloseDisplay(dpy);
  return idle;
}

std::optional<std::uint64_t> system_idle_seconds(const std::string& display) {
  auto idle = idle_milliseconds(display);
  if (!idle) return std::nullopt;
  return *idle / 1000;
}

}  // namespace quor::platform::media
