// The sound of calls: the audio engine owns microphone and speakers while a
// call lasts, turning speech into 20 ms Opus packets (audio/capture.h) and
// peers' packets into the mix that plays (audio/playback.h). This header
// holds what the voice service shares with it; it stays light, as the
// application state includes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quor::platform::audio {
class Host;
}

namespace quor::audio {

// Everything past the devices runs at 48 kHz mono in 20 ms frames.
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::size_t kFrameSamples = 960;
// Packets the capture side may queue before the voice service drains them.
inline constexpr std::size_t kPacketQueue = 64;

inline constexpr char kLogTarget[] = "quor::audio";

// The monotonic clock speaking and the meter's reports are timed by; tests
// give their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// One encoded frame for the call. Sequence numbers start at 1 with every
// engine and count encoded frames, wrapping.
struct AudioPacket {
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> payload;  // at most 1,024 bytes
};

// What the settings and the link watch tell the running capture. Each field
// is one word read by the audio thread for every frame without a lock; a
// reader may briefly see some fields old and some new.
struct CaptureControls {
  std::atomic<float> mic_gain{1.0f};
  std::atomic<float> vad_sensitivity{0.5f};
  std::atomic<float> vad_threshold{0.02f};
  std::atomic<std::uint32_t> bitrate{32000};    // bits per second
  std::atomic<std::uint32_t> loss_percent{0};   // expected packet loss
  std::atomic<bool> vad_auto{true};
};

// The device layer the engine, the tone and the microphone test open their
// streams on, and how long a device may take to open before the user is told
// it does not respond.
struct DeviceHost {
  std::shared_ptr<platform::audio::Host> host;
  std::chrono::milliseconds open_limit{std::chrono::seconds(12)};
};

}  // namespace quor::audio
