// The microphone test of the audio settings: a meter on a stream of its own
// (thread "quor-mic-test") reports the level, the peak, the voice gate's
// threshold and whether the gate would open, at most every 50 ms, with the
// call's own gain and voice-activation controls read live.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/runtime/channel.h"
#include "src/audio.h"
#include "src/audio/thread_channel.h"
#include "src/audio/voice_activation.h"

namespace quor::audio {

// One report, the payload of "audio-level".
struct MicLevel {
  float level = 0;      // highest 20 ms RMS since the last report, after gain
  float peak = 0;       // highest |sample| since the last report, at most 1
  float threshold = 0;  // the gate's threshold as shown
  bool open = false;    // the gate after the latest 20 ms
  friend bool operator==(const MicLevel&, const MicLevel&) = default;
};

std::string encode_mic_level(const MicLevel& level);

class MicMeter {
 public:
  MicMeter(std::shared_ptr<CaptureControls> controls, platform::runtime::Sender<MicLevel> reports,
           std::uint16_t channels, std::uint32_t sample_rate, MonotonicClock now = std::chrono::steady_clock::now);

  // One block of interleaved samples; reports after it when 50 ms have
  // passed since the last report, without waiting: a full channel drops it.
  void process(std::span<const float> samples);

 private:
  std::shared_ptr<CaptureControls> controls_;
  platform::runtime::Sender<MicLevel> reports_;
  std::uint16_t channels_;
  std::uint64_t chunk_;
  MonotonicClock now_;
  std::chrono::steady_clock::time_point last_report_;
  VoiceActivation activation_;
  double window_sum_ = 0;
  std::uint64_t window_frames_ = 0;
  float peak_ = 0;
  float level_ = 0;
  bool open_ = false;
};

// A running test; destroying it ends the test (without waiting).
class MicTest {
 public:
  static Result<MicTest> start(const DeviceHost& devices, std::optional<std::string> input,
                               platform::runtime::Sender<MicLevel> reports, std::shared_ptr<CaptureControls> controls);
  MicTest(MicTest&&) noexcept = default;
  MicTest& operator=(MicTest&&) noexcept = default;

 private:
  explicit MicTest(ThreadSender<std::monostate> stop) : stop_(std::move(stop)) {}
  ThreadSender<std::monostate> stop_;
};

}  // namespace quor::audio
