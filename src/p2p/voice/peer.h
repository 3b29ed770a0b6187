// One direct voice connection as the voice service holds it in its peer
// table: the connection, what the peer last reported, and the queues its
// writer tasks read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "formats/voice.h"
#include "platform/net/connection.h"
#include "platform/runtime/channel.h"
#include "src/p2p/voice.h"

namespace quor::p2p::voice {

// A video chunk travels whole on a stream of its own: an 11-byte header,
// then what the page encoded; a receiver reads at most kVideoLimit bytes.
inline constexpr std::size_t kVideoHeader = 11;
inline constexpr std::size_t kVideoLimit = 2'097'152;

// One video chunk as it travels, shared by every peer it goes to.
using Chunk = std::shared_ptr<const Bytes>;

struct Voice::VoicePeer {
  platform::net::Connection connection;
  PeerState state;
  platform::runtime::Sender<Control> control;
  platform::runtime::Sender<Chunk> video;
  std::uint64_t frames = 0;  // control frames received, for vetting
  bool dialled = false;      // this device opened the connection
  std::uint8_t keyframe_wait = 0;  // bit n: layer n waits for a keyframe
  // The namespace whose call this peer may hear about from us: the one we
  // dialled it for, or one in which its own room claim passed vetting.
  // Everybody else learns only that we are somewhere.
  std::optional<std::string> told;
};

// Our voice state for a peer: where we are only when the peer is told of
// our call's namespace, otherwise the form of a device in no call.
State state_frame(const Voice::CallState& call, const std::optional<std::string>& told, Sending sending);

}  // namespace quor::p2p::voice
