// The audio engine of one call: a thread of its own ("quor-audio") opens the
// microphone and the speakers, runs capture and playback on their callbacks
// and sleeps until the handle goes, then closes the input and then the
// output. Settings reach it through the shared controls and the playback's
// capture switch; new devices or processing switches need a new engine.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/runtime/channel.h"
#include "src/audio.h"
#include "src/audio/thread_channel.h"

namespace quor::audio {

class Playback;

struct EngineOptions {
  std::optional<std::string> input;   // none: the system default
  std::optional<std::string> output;
  bool echo_cancellation = true;
  bool noise_suppression = true;
};

class AudioEngine {
 public:
  // Blocks for at most the host's open limit. Packets go into `packets`
  // without waiting; the queue closes when the engine's capture ends.
  static Result<AudioEngine> start(const DeviceHost& devices, std::shared_ptr<Playback> playback,
                                   platform::runtime::Sender<AudioPacket> packets, EngineOptions options,
                                   std::shared_ptr<CaptureControls> controls);

  AudioEngine(AudioEngine&&) noexcept = default;
  AudioEngine& operator=(AudioEngine&&) noexcept = default;
  // Tells the thread to stop; does not wait for the devices to close.
  ~AudioEngine() = default;

 private:
  explicit AudioEngine(ThreadSender<std::monostate> stop) : stop_(std::move(stop)) {}
  ThreadSender<std::monostate> stop_;
};

}  // namespace quor::audio
