// The output stream's side of playback: pulls 48 kHz blocks from the mix,
// hands each to the voice processor as the echo to cancel, resamples to the
// device rate and writes the same sample to every channel of a frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "src/audio.h"
#include "src/audio/resampler.h"

namespace quor::audio {

class Playback;
struct LockedProcessor;

class Render {
 public:
  Render(std::shared_ptr<Playback> playback, std::shared_ptr<LockedProcessor> processor, std::uint16_t channels,
         std::uint32_t sample_rate);

  // The next `n` mono samples at the device rate into `out` (room for n).
  void pull(std::size_t n, std::span<float> out);
  void fill_f32(std::span<float> buffer);
  void fill_i16(std::span<std::int16_t> buffer);

 private:
  void produce_block();

  std::shared_ptr<Playback> playback_;
  std::shared_ptr<LockedProcessor> processor_;
  std::uint16_t channels_;
  LinearResampler resampler_;
  std::array<std::int16_t, kFrameSamples> block_{};
  std::vector<float> block_f32_;
  std::vector<float> out_;      // resampled, not yet written
  std::vector<float> mono_;     // one callback's samples
};

}  // namespace quor::audio
