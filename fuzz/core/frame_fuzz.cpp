// A frame read from any bytes stays within the buffer and the limit, and
// writing its payload again gives back the bytes it was read from.
#include <algorithm>
#include <cstdlib>

#include "core/door.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView buffer(data, size);
  const std::uint32_t limit = size > 0 && data[0] & 1 ? core::door::kJoinFrameLimit : 64;
  auto frame = core::door::read_frame(buffer, limit);
  if (!frame) return 0;
  if (frame->payload.size() > limit) std::abort();
  auto again = core::door::write_frame(as_chars(frame->payload));
  if (!again || again->size() + frame->rest.size() != size ||
      !std::equal(again->begin(), again->end(), buffer.begin())) {
    std::abort();
  }
  return 0;
}
