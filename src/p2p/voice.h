// The voice handle of the application state: the current call, the microphone
// mute, the devices and processing switches kept for the next audio start and
// the capture parameters the engine reads. Calls themselves land with the
// voice engine; until then the device is never in a call.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.h"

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
  Current current() const;
  void set_muted(bool muted);
  // Records the call this device is in, replacing any other.
  void join(std::string namespace_id, std::string channel_id);
  // Leaves the current call; the mute flag is kept for the next one.
  void leave();
  // The peers that hold a voice connection with this node. The node closes
  // every voice connection until calls land, so none does yet.
  std::vector<core::crypto::PublicKey> connected_peers() const;

  void remember_devices(std::optional<std::string> input, std::optional<std::string> output);
  Devices devices() const;
  void remember_processing(bool echo_cancellation, bool noise_suppression);
  Processing processing() const;

  void set_capture(CaptureParams params);
  CaptureParams capture() const;

 private:
  mutable std::mutex mutex_;
  Current current_;
  Devices devices_;
  Processing processing_;
  CaptureParams capture_;
};

}  // namespace quor::p2p::voice
