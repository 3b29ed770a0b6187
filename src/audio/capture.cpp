/*
 * Turns blocks from the microphone into Opus packets: mix down, resample, cut into frames of 960
 * samples, then process, gate, encode and queue each one. Blocks and frames need not line up, as
 * samples short of a frame wait for the next block. Settings are read from atomics afresh for each
 * frame. The working buffers are members reused between calls, so process must not run on two
 * threads at once.
 */
#include "src/audio/capture.h"

#include <algorithm>

#include "src/audio/locked_processor.h"
#include "src/audio/pcm.h"
#include "src/audio/playback.h"
#include "src/logging.h"

namespace quor::audio {

Capture::Capture(platform::audio::opus::Encoder encoder, std::shared_ptr<CaptureControls> controls,
                 std::shared_ptr<LockedProcessor> processor, std::shared_ptr<Playback> playback,
                 platform::runtime::Sender<AudioPacket> packets, std::uint16_t channels, std::uint32_t sample_rate)
    : encoder_(std::move(encoder)),
      controls_(std::move(controls)),
      processor_(std::move(processor)),
      playback_(std::move(playback)),
      packets_(std::move(packets)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      resampler_(double(sample_rate) / double(kSampleRate)) {
  // Reserved ahead, so that mixing down a block of up to 4,096 samples per channel does not
  // allocate in the audio callback.
  mono_.reserve(4096);
  resampled_.reserve(4096);
}

void Capture::process(std::span<const float> samples) {
  if (channels_ == 1) {
    // Already mono: the block itself, without a copy.
    resampler_.push(samples, resampled_);
  } else {
    mono_.clear();
    for (std::size_t at = 0; at < samples.size(); at += channels_) {
      std::size_t n = std::min<std::size_t>(channels_, samples.size() - at);
      float sum = 0;
      for (std::size_t c = 0; c < n; ++c) sum += samples[at + c];
      mono_.push_back(sum / static_cast<float>(channels_));
    }
    resampler_.push(mono_, resampled_);
  }
  // With 2,000 samples waiting, two frames take 1,920 and the last 80 stay at the front for the
  // next block.
  std::size_t used = 0;
  while (resampled_.size() - used >= kFrameSamples) {
    std::copy_n(resampled_.begin() + static_cast<std::ptrdiff_t>(used), kFrameSamples, frame_.begin());
    used += kFrameSamples;
    process_frame();
  }
  resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Capture::process_frame() {
  float gain = controls_->mic_gain.load(std::memory_order_relaxed);
  if (gain != 1.0f)
    for (float& x : frame_) x = std::clamp(x * gain, -1.0f, 1.0f);

  {
    // Also while muted, so the canceller keeps following the room.
    std::lock_guard lock(processor_->mutex);
    // The processor is fed 480 samples at a time, 10 ms at 48 kHz, and its result is written back
    // over the same half; when it reports failure, that half goes on without it.
    constexpr std::size_t kHalf = kFrameSamples / 2;
    for (std::size_t at = 0; at < kFrameSamples; at += kHalf) {
      processed_.fill(0.0f);
      auto half = std::span(frame_).subspan(at, kHalf);
      if (processor_->processor.process_capture(half, processed_)) std::copy(processed_.begin(), processed_.end(), half.begin());
    }
  }

  std::transform(frame_.begin(), frame_.end(), pcm_.begin(), to_i16);

  if (!playback_->capture_enabled()) {
    // The gate starts afresh when capture comes back, so speech from before the switch-off does
    // not carry over.
    voice_activation_.reset();
    return;
  }
  const float frame_level = level(pcm_);
  bool automatic = controls_->vad_auto.load(std::memory_order_relaxed);
  // Sensitivity and threshold are alternatives: the flag given to the gate below says which of the
  // two this number is.
  float parameter = automatic ? controls_->vad_sensitivity.load(std::memory_order_relaxed)
                              : controls_->vad_threshold.load(std::memory_order_relaxed);
  // A frame the gate refuses uses no sequence number, so silence does not look like lost packets
  // to receivers.
  if (!voice_activation_.update(!automatic, frame_level, parameter)) return;
  playback_->note_own_speaking();

  std::uint32_t bitrate = controls_->bitrate.load(std::memory_order_relaxed);
  std::uint32_t loss = controls_->loss_percent.load(std::memory_order_relaxed);
  if (bitrate != applied_bitrate_ || loss != applied_loss_) {
    // A refused value leaves the encoder's previous one; it counts as applied.
    (void)encoder_.set_bitrate(bitrate);
    (void)encoder_.set_packet_loss_percent(loss);
    applied_bitrate_ = bitrate;
    applied_loss_ = loss;
  }
  auto n = encoder_.encode(pcm_, encoded_);
  if (!n) {
    logging::debug(kLogTarget, "Opus encode failed", {{"err", n.error().message()}});
    return;
  }
  // A full or closed queue loses the packet; its number stays used, so the
  // receivers see a gap.
  (void)packets_.try_send(AudioPacket{++sequence_, std::vector<std::uint8_t>(encoded_.begin(), encoded_.begin() + static_cast<std::ptrdiff_t>(*n))});
}

}  // namespace quor::audio
