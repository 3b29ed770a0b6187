// Internal: the messages two nodes exchange to find a direct path while they
// talk through a relay. Sealed to the pair of node keys, so nobody else can
// make a node move its traffic. Like the relay probes they start with a
// magic that tells them from QUIC on the shared socket.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/crypto.h"
#include "platform/net/node_addr.h"

namespace quor::platform::net::disco {

inline constexpr std::array<std::uint8_t, 5> kMagic{0, 'Q', 'D', 'S', 'C'};
inline constexpr std::size_t kMaxAddrs = 8;

using TxId = std::array<std::uint8_t, 12>;

struct Ping {
  TxId tx{};
};
struct Pong {
  TxId tx{};
  std::string observed;  // where the ping came from, as the answering node saw it
};
// "Try me at these addresses."
struct CallMeMaybe {
  std::vector<SocketAddr> addrs;
};
using Message = std::variant<Ping, Pong, CallMeMaybe>;

bool is_disco(ByteView packet);

// Seals `message` from `from` to `to`.
Bytes seal(const core::crypto::SigningKey& from, const NodeId& to, const Message& message);

struct Opened {
  NodeId sender{};
  Message message;
};
// None for anything not sealed by the claimed sender to `me`.
std::optional<Opened> open(const core::crypto::SigningKey& me, ByteView packet);

}  // namespace quor::platform::net::disco
