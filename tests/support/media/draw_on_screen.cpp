/*
 * Plots a row-major grey buffer point by point through Xlib, on a connection opened and closed
 * within the call.
 */
#include "tests/support/media/draw_on_screen.h"

#include <X11/Xlib.h>

namespace quor::testing::media {

bool draw_on_screen(const std::vector<std::uint8_t>& grey, std::uint32_t width, int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    XSetForeground(dpy, gc, grey[i] < 128 ? BlackPixel(dpy, screen) : WhitePixel(dpy, screen));
    XDrawPoint(dpy, root, gc, x + static_cast<int>(i % width), y + static_cast<int>(i / width));
  }
  // Xlib queues requests; this sends them and waits until the server has handled them all.
  XSync(dpy, False);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace quor::testing::media
