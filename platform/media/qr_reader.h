// Finding and decoding the QR codes in a grey image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace quor::platform::media {

// One entry per candidate code, in the order the reader found them: its
// bytes as text, or none when it did not decode. `grey` holds one luminance
// byte per pixel, width × height of them.
std::vector<std::optional<std::string>> read_qr_codes(std::uint32_t width, std::uint32_t height, ByteView grey);

}  // namespace quor::platform::media
