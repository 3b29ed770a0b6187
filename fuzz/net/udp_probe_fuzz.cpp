// UDP datagrams that are not QUIC: the probe request a relay answers and the
// answer a node reads. Whatever parses must rebuild to the same bytes.
#include <cstdlib>

#include "platform/net/udp_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace probe = quor::platform::net::probe;
  quor::ByteView bytes(data, size);
  if (auto tx = probe::parse_request(bytes)) {
    auto again = probe::request(*tx);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  if (auto answer = probe::parse_answer(bytes)) {
    auto again = probe::answer(answer->tx, answer->observed);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
