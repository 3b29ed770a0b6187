// UDP payloads as a peer sends them, split into coalesced QUIC packets: the
// pieces must cover the payload exactly, in order, whatever the lengths say.
#include <cstdlib>

#include "platform/net/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = quor::platform::net::detail::split_coalesced(quor::ByteView(data, size));
  const std::uint8_t* next = data;
  for (auto p : parts) {
    if (p.data() != next || p.empty()) std::abort();
    next = p.data() + p.size();
  }
  if (next != data + size) std::abort();
  return 0;
}
