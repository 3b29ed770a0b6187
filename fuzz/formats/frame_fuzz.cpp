// Event-stream frames from a Standard instance take any bytes: decoding
// either gives a whole frame or an error, never a crash.
#include "formats/standard_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quor::formats::read_standard_frame(text);
  return 0;
}
