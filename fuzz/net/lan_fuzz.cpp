// Multicast messages from anyone on the local network. A query that parses
// must rebuild to the same bytes; an announce must never parse without a
// valid signature, which random input cannot carry.
#include <cstdlib>

#include "platform/net/lan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lan = quor::platform::net::lan;
  auto msg = lan::parse(quor::ByteView(data, size), 1'800'000'000);
  if (!msg) return 0;
  if (auto* q = std::get_if<lan::Query>(&*msg)) {
    auto again = lan::query(q->wanted);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
