/*
 * Turns the peers' encoded frames into one mixed block for the speakers. receive_frame filters by
 * sequence number, decodes and queues frames per peer, and mix takes one frame from each primed
 * stream whenever the output needs a block. Streams, gains and our own speaking time each have
 * their own mutex. Only mix holds two at once, the peers' before the volumes', and new code must
 * keep that order to avoid a deadlock.
 */
#include "src/audio/playback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/audio/pcm.h"
#include "src/logging.h"

namespace quor::audio {
namespace {

constexpr std::size_t kMaxQueued = 8;
// An RMS on the scale where 1.0 is full, so about 655 in 16-bit units.
constexpr float kSpeakingLevel = 0.02f;
constexpr auto kSpeakingFor = std::chrono::milliseconds(400);
// Half the sequence space: anything further behind has wrapped past the end.
constexpr std::uint32_t kWrapDistance = 2147483647u;
// A peer whose numbers start again far below what we kept has a new engine
// (new devices, a carried call renumbered): rather than stay silent until it
// passes its old count, its stream starts afresh.
constexpr std::uint32_t kRestartDistance = 250;

// Converting an out-of-range float or a NaN to an integer is undefined, so those cases are settled
// first. The upper bound rounds to 2^31 as a float, hence >= rather than >.
std::int32_t scaled(std::int16_t sample, float gain) {
  float x = static_cast<float>(sample) * gain;
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace

Playback::Playback(MonotonicClock now) : now_(std::move(now)) {}

void Playback::receive_frame(const PeerId& peer, std::uint32_t sequence, std::span<const std::uint8_t> payload) {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.last_seq) {
    // With 1000 kept last, 1000 and 900 are dropped as a duplicate and a late frame, while 700 is
    // 300 behind and starts the stream afresh. After 4294967295, number 0 is behind by more than
    // the wrap distance and counts as newer.
    std::uint32_t behind = *it->second.last_seq - sequence;
    if (*it->second.last_seq >= sequence && behind < kWrapDistance) {
      if (behind <= kRestartDistance) return;
      // Erasing also discards the old decoder and its queued frames, so the new stream begins with
      // fresh decoder state.
      peers_.erase(it);
      it = peers_.end();
    }
  }
  if (it == peers_.end()) {
    auto decoder = platform::audio::opus::Decoder::create();
    if (!decoder) {
      logging::warn(kLogTarget, "could not create an Opus decoder", {{"err", decoder.error().message()}});
      return;
    }
    it = peers_.emplace(peer, PeerStream{{}, std::nullopt, std::nullopt, std::move(*decoder), false}).first;
  }
  PeerStream& stream = it->second;
  // Recorded before decoding, so a frame that cannot be decoded still counts as seen and a repeat
  // of it is dropped.
  stream.last_seq = sequence;
  std::vector<std::int16_t> frame(kFrameSamples, 0);
  auto decoded = stream.decoder.decode(payload, frame);
  if (!decoded) {
    logging::debug(kLogTarget, "dropping undecodable audio frame", {{"err", decoded.error().message()}});
    return;
  }
  frame.resize(*decoded);
  if (level(frame) > kSpeakingLevel) stream.speaking_at = now_();
  stream.frames.push_back(std::move(frame));
  while (stream.frames.size() > kMaxQueued) stream.frames.pop_front();
  // Playing starts with two frames in the queue, which leaves one in reserve when the next arrives
  // late.
  if (stream.frames.size() > 1) stream.primed = true;
}

void Playback::remove_peer(const PeerId& peer) {
  std::lock_guard lock(peers_mutex_);
  peers_.erase(peer);
}

void Playback::clear() {
  {
    std::lock_guard lock(peers_mutex_);
    peers_.clear();
  }
  std::lock_guard lock(own_mutex_);
  own_speaking_at_.reset();
}

void Playback::set_volume(const PeerId& peer, float gain) {
  // NaN is handled apart because clamp would let it through.
  float g = std::isnan(gain) ? 1.0f : std::clamp(gain, 0.0f, 2.0f);
  std::lock_guard lock(volumes_mutex_);
  // A missing entry means a gain of 1, which lets mix skip the lookup when no gain is set.
  if (g == 1.0f) volumes_.erase(peer);
  else volumes_[peer] = g;
}

void Playback::set_capture_enabled(bool enabled) {
  capture_enabled_.store(enabled, std::memory_order_relaxed);
  if (enabled) return;
  // Muting stops the own entry showing as speaking at once.
  std::lock_guard lock(own_mutex_);
  own_speaking_at_.reset();
}

// The comparison is strict: a loud frame exactly 400 ms old no longer counts.
bool Playback::peer_speaking(const PeerId& peer) const {
  auto cutoff = now_() - kSpeakingFor;
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  return it != peers_.end() && it->second.speaking_at && *it->second.speaking_at > cutoff;
}

bool Playback::self_speaking() const {
  auto cutoff = now_() - kSpeakingFor;
  std::lock_guard lock(own_mutex_);
  return own_speaking_at_ && *own_speaking_at_ > cutoff;
}

void Playback::note_own_speaking() {
  auto at = now_();
  std::lock_guard lock(own_mutex_);
  own_speaking_at_ = at;
}

// With no primed peer the block is silence, since the sums start at zero; a frame shorter than the
// block leaves its tail without that peer.
void Playback::mix(std::span<std::int16_t, kFrameSamples> block) {
  std::array<std::int32_t, kFrameSamples> sum{};
  {
    std::lock_guard lock(peers_mutex_);
    std::lock_guard volumes(volumes_mutex_);
    for (auto& [peer, stream] : peers_) {
      if (!stream.primed) continue;
      if (stream.frames.empty()) {
        // An underrun: silent until two frames are queued again.
        stream.primed = false;
        continue;
      }
      std::vector<std::int16_t> frame = std::move(stream.frames.front());
      stream.frames.pop_front();
      float gain = 1.0f;
      if (!volumes_.empty())
        if (auto v = volumes_.find(peer); v != volumes_.end()) gain = v->second;
      std::size_t n = std::min(frame.size(), kFrameSamples);
      for (std::size_t i = 0; i < n; ++i) {
        std::int64_t add = gain == 1.0f ? frame[i] : scaled(frame[i], gain);
        // Sums stay 32 bits wide until the end, so 30000 + 10000 - 15000 gives 25000; clipping to
        // 16 bits after each peer would give 17767.
        sum[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t(sum[i]) + add, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      }
    }
  }
  for (std::size_t i = 0; i < kFrameSamples; ++i) block[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
}

}  // namespace quor::audio
