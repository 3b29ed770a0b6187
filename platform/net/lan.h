// Local-network discovery messages. A node announces its node id and QUIC
// ports by UDP multicast; a node that hears it learns an address for that
// node from where the announce came from. A node looking for another asks
// the network, and the node asked for answers with an announce. Announces
// are signed by the node key, so nobody plants addresses for another node;
// the handshake proves the node again whatever the address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/bytes.h"
#include "core/crypto.h"
#include "platform/net/node_addr.h"

namespace quor::platform::net::lan {

inline constexpr std::array<std::uint8_t, 5> kMagic{0, 'Q', 'L', 'A', 'N'};
// How far an announce's clock may be from ours, either way.
inline constexpr std::uint64_t kMaxSkewSeconds = 120;

struct Announce {
  NodeId node{};
  std::uint64_t unix_seconds = 0;
  std::uint16_t port_v4 = 0, port_v6 = 0;  // 0: no socket of that family
};
struct Query {
  NodeId wanted{};
};
using Message = std::variant<Announce, Query>;

Bytes announce(const core::crypto::SigningKey& key, std::uint64_t unix_seconds, std::uint16_t port_v4,
               std::uint16_t port_v6);
Bytes query(const NodeId& wanted);

// None for anything but a well-formed query or a fresh announce whose
// signature holds.
std::optional<Message> parse(ByteView bytes, std::uint64_t now_unix_seconds);

}  // namespace quor::platform::net::lan
