// Camera frames the page hands over for QR reading take any bytes and any
// size: the first byte gives the width, the second whether the pixels are
// grey or RGBA and how many rows are claimed beyond what arrived.
#include <cstdint>
#include <cstdlib>

#include "src/commands/qr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t width = 1 + data[0] % 96;
  const bool rgba = data[1] & 1;
  const std::uint32_t extra_rows = (data[1] >> 1) % 4;  // mostly 0: a frame of the size it says
  const quor::ByteView pixels(data + 2, size - 2);
  const std::uint32_t height = static_cast<std::uint32_t>(pixels.size() / (rgba ? 4u * width : width)) + extra_rows / 3;
  auto read = quor::commands::qr::read_frame(pixels, width, height);
  // A frame of the size it says is always read, code or not.
  const std::uint64_t want = std::uint64_t{width} * height * (rgba ? 4 : 1);
  if (height != 0 && pixels.size() == want && !read) std::abort();
  return 0;
}
