// A "host:port" address as services publish them, taken apart for the
// system's name lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::net {

struct HostPort {
  std::string host;
  std::string port;
};

// "name:port", "1.2.3.4:port" or "[::1]:port"; none without a port or host.
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace quor::platform::net
