#include "src/p2p/voice.h"

#include <utility>

namespace quor::p2p::voice {

Current Voice::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Voice::set_muted(bool muted) {
  std::lock_guard lock(mutex_);
  current_.muted = muted;
}

void Voice::join(std::string namespace_id, std::string channel_id) {
  std::lock_guard lock(mutex_);
  current_.namespace_id = std::move(namespace_id);
  current_.channel_id = std::move(channel_id);
}

void Voice::leave() {
  std::lock_guard lock(mutex_);
  current_.namespace_id.reset();
  current_.channel_id.reset();
}

std::vector<core::crypto::PublicKey> Voice::connected_peers() const { return {}; }

void Voice::remember_devices(std::optional<std::string> input, std::optional<std::string> output) {
  std::lock_guard lock(mutex_);
  devices_ = {std::move(input), std::move(output)};
}

Devices Voice::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void Voice::remember_processing(bool echo_cancellation, bool noise_suppression) {
  std::lock_guard lock(mutex_);
  processing_ = {echo_cancellation, noise_suppression};
}

Processing Voice::processing() const {
  std::lock_guard lock(mutex_);
  return processing_;
}

void Voice::set_capture(CaptureParams params) {
  std::lock_guard lock(mutex_);
  capture_ = params;
}

CaptureParams Voice::capture() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

}  // namespace quor::p2p::voice
