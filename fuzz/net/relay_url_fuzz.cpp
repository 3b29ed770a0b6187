// A relay address from settings, a peer's node address or a host's answer,
// read into what the relay client dials.
#include <cstdlib>
#include <string_view>

#include "platform/net/relay_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = quor::platform::net::detail::parse_relay_url(text);
  if (url && (url->host.empty() || url->port.empty() || !url->path.starts_with('/'))) std::abort();
  return 0;
}
