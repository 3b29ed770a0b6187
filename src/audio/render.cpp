/*
 * Feeds the speakers from the playback mix at the pace of the device's callbacks. Each fill asks
 * pull for mono samples, which runs produce_block until enough resampled ones are waiting, then
 * copies them to every channel. On the way, each mixed block is shown to the voice processor under
 * the lock shared with capture.
 */
#include "src/audio/render.h"

#include <algorithm>

#include "src/audio/locked_processor.h"
#include "src/audio/pcm.h"
#include "src/audio/playback.h"

namespace quor::audio {

// The ratio is mix rate over device rate, so a device at half of kSampleRate gets 2.0.
Render::Render(std::shared_ptr<Playback> playback, std::shared_ptr<LockedProcessor> processor, std::uint16_t channels,
               std::uint32_t sample_rate)
    : playback_(std::move(playback)),
      processor_(std::move(processor)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      resampler_(double(kSampleRate) / double(sample_rate)) {
  block_f32_.reserve(kFrameSamples);
  out_.reserve(4096);
  mono_.reserve(4096);
}

void Render::produce_block() {
  playback_->mix(block_);
  block_f32_.clear();
  for (std::int16_t s : block_) block_f32_.push_back(from_i16(s));
  {
    // The played mix is the echo the capture side must take out.
    std::lock_guard lock(processor_->mutex);
    constexpr std::size_t kPiece = platform::audio::Processor::kBlock;
    // Only whole pieces are passed on; a remainder shorter than kPiece would be skipped.
    for (std::size_t at = 0; at + kPiece <= block_f32_.size(); at += kPiece)
      (void)processor_->processor.process_render(std::span(block_f32_).subspan(at, kPiece));
  }
  resampler_.push(block_f32_, out_);
}

// Surplus samples stay in out_ for the next callback, so device buffers need not match the block
// size.
void Render::pull(std::size_t n, std::span<float> out) {
  while (out_.size() < n) produce_block();
  std::copy_n(out_.begin(), n, out.begin());
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
}

void Render::fill_f32(std::span<float> buffer) {
  // A stereo buffer of 1024 values needs 512 mono samples.
  std::size_t frames = buffer.size() / channels_;
  mono_.resize(frames);
  pull(frames, mono_);
  for (std::size_t f = 0; f < frames; ++f)
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(f * channels_), channels_, mono_[f]);
}

void Render::fill_i16(std::span<std::int16_t> buffer) {
  std::size_t frames = buffer.size() / channels_;
  mono_.resize(frames);
  pull(frames, mono_);
  for (std::size_t f = 0; f < frames; ++f) {
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(f * channels_), channels_, to_i16(mono_[f]));
  }
}

}  // namespace quor::audio
