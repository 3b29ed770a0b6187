// Voice control frame bodies take any bytes; a frame that reads travels as
// its length and a body that reads back the same.
#include <cstdint>
#include <cstdlib>

#include "formats/json/record.h"
#include "src/p2p/voice/control.h"

namespace json = quor::formats::json;
using quor::p2p::voice::Control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frame = json::read<Control>(quor::ByteView(data, size));
  if (!frame) return 0;
  auto framed = quor::p2p::voice::frame_control(*frame);
  if (!framed || framed->size() < 4) std::abort();
  const std::uint32_t n = (*framed)[0] | ((*framed)[1] << 8) | ((*framed)[2] << 16) |
                          (static_cast<std::uint32_t>((*framed)[3]) << 24);
  if (n != framed->size() - 4) std::abort();
  auto again = json::read<Control>(quor::ByteView(*framed).subspan(4));
  if (!again || !(*again == *frame)) std::abort();
  return 0;
}
