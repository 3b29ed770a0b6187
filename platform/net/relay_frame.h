// The relay protocol's frames: one per websocket message. A node proves its
// key by signing the relay's challenge, then sends and receives QUIC packets
// addressed by node id.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"
#include "platform/net/node_addr.h"

namespace quor::platform::net::relay {

inline constexpr std::uint8_t kVersion = 1;
// Largest packet a relay forwards; QUIC packets are far smaller.
inline constexpr std::size_t kMaxPacket = 64 * 1024;
inline constexpr std::size_t kMaxFrame = 1 + 32 + kMaxPacket;
// What a node signs: this text followed by the relay's challenge.
inline constexpr std::string_view kAuthContext = "quor relay auth v1";

using Challenge = std::array<std::uint8_t, 32>;

struct ServerChallenge {
  std::uint8_t version = kVersion;
  Challenge challenge{};
};
struct ClientAuth {
  NodeId node{};
  core::crypto::Signature signature{};
};
// Authentication accepted; carries the address the relay sees the node at.
struct ServerReady {
  std::string observed_addr;
};
struct SendPacket {
  NodeId dest{};
  Bytes packet;
};
struct RecvPacket {
  NodeId src{};
  Bytes packet;
};
// The destination of a SendPacket is not connected to this relay.
struct PeerGone {
  NodeId node{};
};
struct Ping {
  std::uint64_t nonce = 0;
};
struct Pong {
  std::uint64_t nonce = 0;
};

using Frame = std::variant<ServerChallenge, ClientAuth, ServerReady, SendPacket, RecvPacket, PeerGone, Ping, Pong>;

Bytes encode(const Frame& frame);
// Refuses unknown types, wrong lengths and oversized packets.
Result<Frame> decode(ByteView bytes);

// The bytes a node signs for a challenge.
Bytes auth_message(const Challenge& challenge);

}  // namespace quor::platform::net::relay
