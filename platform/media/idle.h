// How long the user has left the keyboard and pointer alone, as the X server
// counts it; the page turns the user away after a while without input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor::platform::media {

// Milliseconds since the last input on `display` (DISPLAY when empty). None
// without a reachable X server or its screen-saver extension.
std::optional<std::uint64_t> idle_milliseconds(const std::string& display = {});

// The same in whole seconds, as the page asks for it.
std::optional<std::uint64_t> system_idle_seconds(const std::string& display = {});

}  // namespace quor::platform::media
