// Whether this machine delivers multicast to its own sockets, for tests of
// local-network discovery that skip where it cannot work.
#pragma once

#include <cstdint>
#include <string>

namespace quor::testing {

bool multicast_loops_back(const std::string& group, std::uint16_t port);

}  // namespace quor::testing
