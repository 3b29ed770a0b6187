// Reading QR codes for the page: from the part of the screen under the lens
// window, or from a camera frame the page captured. Both answer the first
// code with text in it, or none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/media/screens.h"

namespace quor::commands {
class Handlers;
}

namespace quor::commands::qr {

// The text of the first code the reader finds that decodes to text that is
// not blank, exactly as decoded.
std::optional<std::string> decode_grey(std::uint32_t width, std::uint32_t height, ByteView grey);

// The same for a colour image, turned grey first.
std::optional<std::string> decode_image(const platform::media::RgbaImage& image);

// The screen that holds the rectangle's centre, captured; the rectangle's
// part of it is tried first, then the whole screen.
Result<std::optional<std::string>> read(platform::media::Screens& screens, std::int32_t x, std::int32_t y,
                                        std::uint32_t width, std::uint32_t height);

// A camera frame, one grey byte per pixel or four RGBA bytes, told apart by
// the length.
Result<std::optional<std::string>> read_frame(ByteView bytes, std::uint32_t width, std::uint32_t height);

// A header of a raw-body call as an unsigned 32-bit number: decimal digits,
// one "+" before them at most; none otherwise.
std::optional<std::uint32_t> frame_header(const std::map<std::string, std::string>& headers, std::string_view name);

// read_qr_on_screen and read_qr_frame.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::qr
