/*
 * Keeps the voice settings and call record that other code sets and asks for, and passes mute and
 * leave on to playback. One mutex guards the call, devices, processing and host; the microphone
 * test has its own. Muting and leaving update the record first and touch playback after the lock
 * is released.
 */
#include "src/p2p/voice.h"

#include <utility>

#include "platform/audio/portaudio_host.h"
#include "src/audio/mic_test.h"
#include "src/audio/playback.h"

namespace quor::p2p::voice {

// The controls and playback pointers are const once made here, so controls() and playback() hand
// out references without a lock.
Voice::Voice()
    : audio_host_{platform::audio::portaudio_host()},
      controls_(std::make_shared<audio::CaptureControls>()),
      playback_(std::make_shared<audio::Playback>()) {}

// Defined here because the header only forward-declares MicTest, and destroying its unique_ptr
// needs the complete type.
Voice::~Voice() = default;

Current Voice::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Voice::set_muted(bool muted) {
  {
    std::lock_guard lock(mutex_);
    current_.muted = muted;
  }
  playback_->set_capture_enabled(!muted);
}

void Voice::join(std::string namespace_id, std::string channel_id) {
  std::lock_guard lock(mutex_);
  current_.namespace_id = std::move(namespace_id);
  current_.channel_id = std::move(channel_id);
}

void Voice::leave() {
  {
    std::lock_guard lock(mutex_);
    current_.namespace_id.reset();
    current_.channel_id.reset();
  }
  playback_->clear();
}

std::vector<core::crypto::PublicKey> Voice::connected_peers() const { return {}; }

// Replaces both choices together: passing none for one clears what was kept for it.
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

// Takes no lock, and each store stands alone: a concurrent reader may see the new gain with the
// old threshold.
void Voice::set_capture(CaptureParams params) {
  controls_->mic_gain.store(params.mic_gain, std::memory_order_relaxed);
  controls_->vad_sensitivity.store(params.vad_sensitivity, std::memory_order_relaxed);
  controls_->vad_threshold.store(params.vad_threshold, std::memory_order_relaxed);
  controls_->vad_auto.store(params.vad_auto, std::memory_order_relaxed);
}

CaptureParams Voice::capture() const {
  return {controls_->mic_gain.load(std::memory_order_relaxed), controls_->vad_sensitivity.load(std::memory_order_relaxed),
          controls_->vad_threshold.load(std::memory_order_relaxed), controls_->vad_auto.load(std::memory_order_relaxed)};
}

void Voice::set_audio_host(audio::DeviceHost host) {
  std::lock_guard lock(mutex_);
  audio_host_ = std::move(host);
}

audio::DeviceHost Voice::audio_host() const {
  std::lock_guard lock(mutex_);
  return audio_host_;
}

void Voice::put_mic_test(audio::MicTest test) {
  auto next = std::make_unique<audio::MicTest>(std::move(test));
  std::lock_guard lock(mic_test_mutex_);
  // The test this replaces ends as its handle goes.
  mic_test_ = std::move(next);
}

// The test is destroyed while the mutex is held, so mic_test_running() waits until it is gone.
// Does nothing when none runs.
void Voice::stop_mic_test() {
  std::lock_guard lock(mic_test_mutex_);
  mic_test_.reset();
}

bool Voice::mic_test_running() const {
  std::lock_guard lock(mic_test_mutex_);
  return mic_test_ != nullptr;
}

}  // namespace quor::p2p::voice
