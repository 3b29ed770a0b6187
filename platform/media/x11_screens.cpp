/*
 * Lists the X server's monitors and copies a monitor's pixels out of the root window. Both calls
 * open their own connection through the same helper, and its handle closes it on every return, so
 * the display name is the only state kept between them. A rectangle from the list is checked again
 * at capture, since the desktop may have changed in between.
 */
#include "platform/media/screens.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <utility>

namespace quor::platform::media {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The bits of a pixel a channel mask selects, scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // An empty mask has no set bit for the loop below to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  // Mask 0xF800 gives shift 11 and max 31, so a field of 16 becomes 16 * 255 / 31 = 131, and a
  // full field of 31 becomes 255.
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

class X11Screens final : public Screens {
 public:
  explicit X11Screens(std::string display) : display_(std::move(display)) {}

  Result<std::vector<Screen>> list() override {
    auto dpy = QUOR_TRY(open());
    const Window root = DefaultRootWindow(dpy.get());
    std::vector<Screen> out;
    int events = 0, errors = 0;
    if (XRRQueryExtension(dpy.get(), &events, &errors)) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(dpy.get(), root, True, &count);
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // A negative size would turn into a huge one in the unsigned casts below.
        if (m.width <= 0 || m.height <= 0) continue;
        out.push_back({m.x, m.y, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)});
      }
      if (monitors) XRRFreeMonitors(monitors);
    }
    // Also reached when RandR is present but yields no monitor with an area, so a successful list
    // holds at least one screen.
    if (out.empty()) {
      const int screen = DefaultScreen(dpy.get());
      out.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy.get(), screen)),
                     static_cast<std::uint32_t>(DisplayHeight(dpy.get(), screen))});
    }
    return out;
  }

  Result<RgbaImage> capture(const Screen& s) override {
    auto dpy = QUOR_TRY(open());
    // An area outside the root window is a protocol error, and Xlib's error
    // handler is the whole process's (the desktop shell's too): ask only
    // for what is there.
    XWindowAttributes root{};
    if (!XGetWindowAttributes(dpy.get(), DefaultRootWindow(dpy.get()), &root))
      return fail("the X server did not describe its screen");
    // Summed in 64 bits: in 32, x 1920 plus width 4294967295 wraps to 1919 and would pass as
    // inside the root window.
    if (s.x < 0 || s.y < 0 || s.width == 0 || s.height == 0 || std::int64_t{s.x} + s.width > root.width ||
        std::int64_t{s.y} + s.height > root.height)
      return fail("that screen lies outside the X server's screen");
    XImage* image = XGetImage(dpy.get(), DefaultRootWindow(dpy.get()), s.x, s.y, s.width, s.height, AllPlanes,
                              ZPixmap);
    if (!image) return fail("the X server gave no image of that screen");
    RgbaImage out{s.width, s.height, std::vector<std::uint8_t>(std::size_t{s.width} * s.height * 4)};
    // Moves on four bytes per pixel, in step with the loops, so pixel (x, y) starts at (y * width
    // + x) * 4 with no padding between rows.
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < s.height; ++y) {
      for (std::uint32_t x = 0; x < s.width; ++x) {
        // XGetPixel deals with the image's depth, byte order and row padding, so the masks apply
        // to a plain pixel value.
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        out.pixels[at++] = channel(pixel, image->red_mask);
        out.pixels[at++] = channel(pixel, image->green_mask);
        out.pixels[at++] = channel(pixel, image->blue_mask);
        out.pixels[at++] = 255;
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  // Gives the caller sole ownership of a new connection, or a failure naming the display that was
  // tried.
  Result<DisplayHandle> open() const {
    Display* dpy = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
    if (!dpy) return fail("no X server answers on " + (display_.empty() ? std::string("DISPLAY") : display_));
    return DisplayHandle(dpy);
  }

  std::string display_;
};

}  // namespace

std::unique_ptr<Screens> x11_screens(std::string display) { return std::make_unique<X11Screens>(std::move(display)); }

}  // namespace quor::platform::media
