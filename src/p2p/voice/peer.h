// One direct voice connection as the voice service holds it in its peer
// table: the connection, what the peer last reported, and the queues its
// writer tasks read.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "formats/voice.h"
#include "platform/net/connection.h"
#include "platform/runtime/channel.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

// A video chunk travels whole on a stream of its own: an 11-byte header,
// then what the page encoded; a receiver reads at most kVideoLimit bytes.
inline constexpr std::size_t kVideoHeader = 11;
inline constexpr std::size_t kVideoLimit = 2'097'152;

// One video chunk as it travels, shared by every peer it goes to.
using Chunk = std::shared_ptr<const Bytes>;

// A room claim held back until the device can believe it: the newest frame
// for that room, and the frame count as it stood after that frame.
struct HeldClaim {
  Control frame;
  std::uint64_t count = 0;
};

// Audio datagrams one peer may hand to the decoder: a 20 ms frame is 50 a
// second, so twice that with a burst of a quarter second allows for jitter
// and a flood is cut to that pace.
class AudioAllowance {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kPerSecond = 100;
  static constexpr double kBurst = 25;
  bool take(Clock::time_point now) {
    if (at_ != Clock::time_point{})
      tokens_ = std::min(kBurst, tokens_ + std::chrono::duration<double>(now - at_).count() * kPerSecond);
    at_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double tokens_ = kBurst;
  Clock::time_point at_{};
};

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
  // We dialled it, or it showed it is in a server or call of ours; until
  // then a stranger (voice/admission.h).
  bool proven = false;
  // Held-back room claims by namespace, one each (voice/vetting.cpp).
  std::map<std::string, HeldClaim> held;
  AudioAllowance audio;
};

// Our voice state for a peer: where we are only when the peer is told of
// our call's namespace, otherwise the form of a device in no call.
State state_frame(const Voice::CallState& call, const std::optional<std::string>& told, Sending sending);

}  // namespace quor::p2p::voice
