// Drawing a grey picture straight onto the root window of the X server on
// DISPLAY, for tests that read what the screen shows.
#pragma once

#include <cstdint>
#include <vector>

namespace quor::testing::media {

// Each pixel black below 128, else white, at (x, y) of the root window;
// false without an X server.
bool draw_on_screen(const std::vector<std::uint8_t>& grey, std::uint32_t width, int x, int y);

}  // namespace quor::testing::media
