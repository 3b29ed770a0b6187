/*
 * Cuts an address at its last colon, so "[::1]:80" gives host "::1" and port "80"; the port stays
 * text and is not checked to be a number.
 */
#include "platform/net/host_port.h"

namespace quor::platform::net {

std::optional<HostPort> split_host_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace quor::platform::net
