// The one playback state of the application: a decoder and a short queue of
// decoded frames per peer device, per-device gains, and the mix of one 20 ms
// block at a time for the output stream. It also carries the microphone's
// capture switch (mute, push to talk) and our own speaking time, which the
// capture side uses. It outlives every engine and every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "platform/audio/opus.h"
#include "src/audio.h"

namespace quor::audio {

using PeerId = core::crypto::PublicKey;

struct PeerStream {
  std::deque<std::vector<std::int16_t>> frames;  // at most 8 (160 ms)
  std::optional<std::uint32_t> last_seq;
  std::optional<std::chrono::steady_clock::time_point> speaking_at;
  platform::audio::opus::Decoder decoder;
  bool primed = false;  // the mixer takes frames only from a primed stream
};

class Playback {
 public:
  // `now` is the monotonic clock speaking is timed by.
  explicit Playback(MonotonicClock now = std::chrono::steady_clock::now);

  // One frame of `peer`'s; an empty payload is a lost frame. Stale frames
  // (not newer than the last kept) are dropped; a frame far behind the last
  // kept means the peer's engine started again, and its stream starts afresh.
  void receive_frame(const PeerId& peer, std::uint32_t sequence, std::span<const std::uint8_t> payload);
  void remove_peer(const PeerId& peer);
  // Leaving a call: every peer's stream and our speaking time go; gains stay.
  void clear();
  // `gain` within [0, 2]; not a number is 1.
  void set_volume(const PeerId& peer, float gain);
  void set_capture_enabled(bool enabled);
  bool capture_enabled() const { return capture_enabled_.load(std::memory_order_relaxed); }
  // Loud within the last 400 ms.
  bool peer_speaking(const PeerId& peer) const;
  bool self_speaking() const;
  // The capture side's gate let a frame through.
  void note_own_speaking();

  // Mixes the next 20 ms block of every primed peer's oldest frame, scaled by
  // its gain, saturating at 16 bits.
  void mix(std::span<std::int16_t, kFrameSamples> block);

 private:
  MonotonicClock now_;
  mutable std::mutex peers_mutex_;
  std::map<PeerId, PeerStream> peers_;
  mutable std::mutex volumes_mutex_;
  std::map<PeerId, float> volumes_;  // never holds 1.0
  mutable std::mutex own_mutex_;
  std::optional<std::chrono::steady_clock::time_point> own_speaking_at_;
  std::atomic<bool> capture_enabled_{true};
};

}  // namespace quor::audio
