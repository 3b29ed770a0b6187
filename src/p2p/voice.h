// The voice handle of the application state: the current call, the microphone
// mute, the devices and processing switches kept for the next audio start,
// the capture controls the engine reads, the one playback mixer and the
// running microphone test. Calls themselves land with the voice service;
// until then the device is never in a call.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "src/audio.h"

namespace quor::audio {
class Playback;
class MicTest;
}  // namespace quor::audio

namespace quor::p2p::voice {

// The current call; both ids none outside a call.
struct Current {
  std::optional<std::string> namespace_id;
  std::optional<std::string> channel_id;
  bool muted = false;
  friend bool operator==(const Current&, const Current&) = default;
};

// Read by the capture path on every frame; written at start-up and by the
// settings commands.
struct CaptureParams {
  float mic_gain = 1.0f;
  float vad_sensitivity = 0.5f;
  float vad_threshold = 0.02f;
  bool vad_auto = true;
  friend bool operator==(const CaptureParams&, const CaptureParams&) = default;
};

struct Devices {
  std::optional<std::string> input;
  std::optional<std::string> output;
  friend bool operator==(const Devices&, const Devices&) = default;
};

struct Processing {
  bool echo_cancellation = true;
  bool noise_suppression = true;
  friend bool operator==(const Processing&, const Processing&) = default;
};

class Voice {
 public:
  Voice();
  ~Voice();

  Current current() const;
  // Switches the playback's capture: muted means no microphone frames go out.
  void set_muted(bool muted);
  // Records the call this device is in, replacing any other.
  void join(std::string namespace_id, std::string channel_id);
  // Leaves the current call and clears playback; the mute flag is kept for
  // the next one.
  void leave();
  // The peers that hold a voice connection with this node. The node closes
  // every voice connection until calls land, so none does yet.
  std::vector<core::crypto::PublicKey> connected_peers() const;

  void remember_devices(std::optional<std::string> input, std::optional<std::string> output);
  Devices devices() const;
  void remember_processing(bool echo_cancellation, bool noise_suppression);
  Processing processing() const;

  // Writes the shared controls the capture side and the microphone test read.
  void set_capture(CaptureParams params);
  CaptureParams capture() const;
  const std::shared_ptr<audio::CaptureControls>& controls() const { return controls_; }
  const std::shared_ptr<audio::Playback>& playback() const { return playback_; }

  // The device layer audio opens on: PortAudio unless start-up or a test
  // gives another (tests give a buffer-backed host).
  void set_audio_host(audio::DeviceHost host);
  audio::DeviceHost audio_host() const;

  // The microphone-test slot: at most one test runs. Putting one in ends the
  // one before; taking it out ends it.
  void put_mic_test(audio::MicTest test);
  void stop_mic_test();
  bool mic_test_running() const;

 private:
  mutable std::mutex mutex_;
  Current current_;
  Devices devices_;
  Processing processing_;
  audio::DeviceHost audio_host_;
  const std::shared_ptr<audio::CaptureControls> controls_;
  const std::shared_ptr<audio::Playback> playback_;
  mutable std::mutex mic_test_mutex_;
  std::unique_ptr<audio::MicTest> mic_test_;
};

}  // namespace quor::p2p::voice
