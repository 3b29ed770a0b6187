// The microphone's side of a call: the input stream's callback mixes the
// device's channels down, resamples to 48 kHz and cuts 20 ms frames; each
// frame gets the gain and voice processing, and, unless capture is switched
// off, the voice gate decides whether it is encoded with Opus and queued for
// the call. It never waits: a full queue loses the packet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/opus.h"
#include "platform/runtime/channel.h"
#include "src/audio.h"
#include "src/audio/resampler.h"
#include "src/audio/voice_activation.h"

namespace quor::audio {

class Playback;
struct LockedProcessor;

class Capture {
 public:
  Capture(platform::audio::opus::Encoder encoder, std::shared_ptr<CaptureControls> controls,
          std::shared_ptr<LockedProcessor> processor, std::shared_ptr<Playback> playback,
          platform::runtime::Sender<AudioPacket> packets, std::uint16_t channels, std::uint32_t sample_rate);

  // One block of interleaved samples; its length need not be a multiple of
  // the channel count (a short last run still counts as one sample).
  void process(std::span<const float> samples);

 private:
  void process_frame();

  platform::audio::opus::Encoder encoder_;
  std::shared_ptr<CaptureControls> controls_;
  std::shared_ptr<LockedProcessor> processor_;
  std::shared_ptr<Playback> playback_;
  platform::runtime::Sender<AudioPacket> packets_;
  std::uint16_t channels_;
  LinearResampler resampler_;
  VoiceActivation voice_activation_;
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::array<float, kFrameSamples> frame_{};
  std::array<float, kFrameSamples / 2> processed_{};
  std::array<std::int16_t, kFrameSamples> pcm_{};
  std::array<std::uint8_t, platform::audio::opus::kMaxPacket> encoded_{};
  std::uint32_t applied_bitrate_ = 0;
  // All ones, so the first sent frame always applies the controls.
  std::uint32_t applied_loss_ = 0xFFFFFFFFu;
  std::uint32_t sequence_ = 0;
};

}  // namespace quor::audio
