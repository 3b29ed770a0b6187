// Internal: the messages two nodes exchange to find a direct path while they
// talk through a relay. Sealed to the pair of node keys, so nobody else can
// make a node move its traffic. Like the relay probes they start with a
// magic that tells them from QUIC on the shared socket.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/crypto.h"
#include "platform/net/node_addr.h"
#include "platform/net/rate_limit.h"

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

// A message as it is sealed; decode refuses unknown types and wrong sizes,
// and skips addresses that do not parse.
Bytes encode(const Message& message);
std::optional<Message> decode(ByteView body);

struct Opened {
  NodeId sender{};
  Message message;
};

// Seals and opens for one node, keeping the pair keys of the nodes it talks
// with. The sender a packet names is only a claim, and working out the pair
// key for it costs a key exchange: packets from senders without a kept key
// are limited per source, so a flood of made-up senders costs little and
// does not slow the packets of nodes already known.
class Sealer {
 public:
  using Clock = RateLimiter::Clock;
  static constexpr Rate kUnknownPerSource{8, 32};
  static constexpr std::size_t kKeptKeys = 1024;

  explicit Sealer(core::crypto::SigningKey me, Rate unknown_per_source = kUnknownPerSource);

  // Empty when `to` is not a usable key.
  Bytes seal(const NodeId& to, const Message& message);
  // `source` is where the packet came from (see source_of); none for a
  // packet that does not open, or whose source has used its allowance of
  // unknown senders.
  std::optional<Opened> open(ByteView packet, std::string_view source, Clock::time_point now);

 private:
  std::optional<core::crypto::AeadKey> kept_key(const NodeId& node);
  void keep(const NodeId& node, const core::crypto::AeadKey& key);

  const core::crypto::SigningKey me_;
  RateLimiter unknown_;
  std::mutex mu_;
  std::map<NodeId, core::crypto::AeadKey> keys_;
};

}  // namespace quor::platform::net::disco
