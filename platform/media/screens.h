// The screens of the desktop and what they show: where each monitor sits and
// a capture of its whole area. The application reads codes from the screen
// through this; tests give it a desktop of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace quor::platform::media {

// One monitor, in the desktop's pixel coordinates.
struct Screen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// Four bytes per pixel (red, green, blue, alpha), rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // In the desktop's own order.
  virtual Result<std::vector<Screen>> list() = 0;
  virtual Result<RgbaImage> capture(const Screen& screen) = 0;
};

// The X server's monitors (RandR) on `display` (DISPLAY when empty); without
// RandR monitors the whole root window is one screen. Each call opens its
// own connection, so calls may run on any thread.
std::unique_ptr<Screens> x11_screens(std::string display = {});

}  // namespace quor::platform::media
