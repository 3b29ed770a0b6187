// A frame that decodes must encode back to the very same bytes.
#include <cstdlib>

#include "platform/net/relay_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::ByteView bytes(data, size);
  auto frame = quor::platform::net::relay::decode(bytes);
  if (!frame) return 0;
  auto again = quor::platform::net::relay::encode(*frame);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
