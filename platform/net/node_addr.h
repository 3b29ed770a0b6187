// Peer addresses: a node is named by its Ed25519 public key (the node id) and
// reached at direct UDP socket addresses or through its home relay.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/crypto.h"
#include "core/result.h"

namespace quor::platform::net {

using NodeId = core::crypto::PublicKey;
using SocketAddr = boost::asio::ip::udp::endpoint;

// 64 lower-case hex digits.
std::string node_id_text(const NodeId& id);
Result<NodeId> parse_node_id(std::string_view text);
// The first 10 hex digits, for logs.
std::string short_id(const NodeId& id);

// "1.2.3.4:5" or "[::1]:5".
std::string socket_addr_text(const SocketAddr& addr);
Result<SocketAddr> parse_socket_addr(std::string_view text);

struct NodeAddr {
  NodeId node_id{};
  std::optional<std::string> relay_url;   // the node's home relay
  std::vector<SocketAddr> direct_addresses;

  // True when it names any way to reach the node.
  bool is_dialable() const { return relay_url.has_value() || !direct_addresses.empty(); }
  friend bool operator==(const NodeAddr&, const NodeAddr&) = default;
};

// {"node_id":"<hex>","relay_url":"https://...","direct_addresses":["1.2.3.4:5"]}
// relay_url is left out when none.
std::string node_addr_to_json(const NodeAddr& addr);
Result<NodeAddr> node_addr_from_json(std::string_view text);

}  // namespace quor::platform::net
