// A node address read from text must survive writing and reading again.
#include <cstdlib>

#include "platform/net/node_addr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto addr = quor::platform::net::node_addr_from_json(text);
  if (!addr) return 0;
  auto again = quor::platform::net::node_addr_from_json(quor::platform::net::node_addr_to_json(*addr));
  if (!again || !(*again == *addr)) std::abort();
  (void)quor::platform::net::parse_socket_addr(text);
  return 0;
}
