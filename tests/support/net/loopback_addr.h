// The address of a node bound on every interface as seen from the same
// machine: its id and its IPv4 ports on 127.0.0.1, so peers dial loopback
// rather than whatever the machine's other interfaces are.
#pragma once

#include <boost/asio/ip/address.hpp>

#include "platform/net/endpoint.h"

namespace quor::testing {

inline platform::net::NodeAddr loopback_addr(const platform::net::Endpoint& endpoint) {
  platform::net::NodeAddr a;
  a.node_id = endpoint.node_id();
  for (const auto& s : endpoint.bound_sockets())
    if (s.address().is_v4())
      a.direct_addresses.push_back(platform::net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), s.port()));
  return a;
}

}  // namespace quor::testing
