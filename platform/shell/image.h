// Decoding of the pictures compiled into the program (PNG to RGBA).
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "platform/shell/tray.h"

namespace quor::platform::shell {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace quor::platform::shell
