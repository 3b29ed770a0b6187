// The voice bitrate follows the link: every 2 s the call's connections are
// sampled and a small controller turns sent and lost packets and the round
// trip into the Opus bitrate and the loss the encoder should expect.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {

inline constexpr std::uint32_t kStartBitrate = 32000;
inline constexpr std::uint32_t kMinBitrate = 12000;
inline constexpr std::uint32_t kMaxBitrate = 40000;

class LinkEstimate {
 public:
  // The new (bitrate, loss percent) after one sample.
  std::pair<std::uint32_t, std::uint32_t> update(const LinkSample& sample);
  std::uint32_t bitrate() const { return bitrate_; }
  std::uint32_t loss_percent() const { return loss_percent_; }

 private:
  std::uint32_t bitrate_ = kStartBitrate;
  std::uint32_t loss_percent_ = 0;
  double smoothed_loss_ = 0.0;
  std::optional<LinkSample> previous_;
  std::uint32_t good_ticks_ = 0;
};

}  // namespace quor::p2p::voice
