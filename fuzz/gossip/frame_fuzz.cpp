// Broadcast frames from a peer: decoding never crashes, never yields a
// message over the limit, and what decodes encodes back to the same bytes.
#include <cstdlib>

#include "platform/gossip/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor::platform::gossip;
  constexpr std::size_t kLimit = 64;
  auto frame = decode_frame(quor::ByteView(data, size), kLimit);
  if (!frame) return 0;
  if (frame->payload.size() > kLimit) std::abort();
  if (encode(*frame) != quor::Bytes(data, data + size)) std::abort();
  return 0;
}
