// Sync frames from a peer: decoding never crashes, and what decodes encodes
// back to the same bytes.
#include <cstdlib>

#include "platform/docs/sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quor::platform::docs;
  auto frame = sync::decode_frame(quor::ByteView(data, size));
  if (frame && sync::encode(*frame) != quor::Bytes(data, data + size)) std::abort();
  return 0;
}
