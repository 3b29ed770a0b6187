// The test tone of the audio settings: a 440 Hz sine at a quarter of full
// scale for 0.7 s with 50 ms fades, on a thread ("quor-tone") and stream of
// its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "src/audio.h"

namespace quor::audio {

struct Tone {
  std::uint16_t channels = 1;
  float sample_rate = 48000;
  float phase = 0;    // cycles, in [0, 1)
  float elapsed = 0;  // seconds

  // The next frame's sample; every channel of a frame plays it.
  float next();
  void fill_f32(std::span<float> buffer);
  void fill_i16(std::span<std::int16_t> buffer);
};

// The tone's thread keeps its stream this long: the envelope's length.
inline constexpr std::chrono::milliseconds kToneLength{700};

// Answers once the tone plays on the named speakers (or the default); the
// tone goes on to its end on its own thread, which closes the stream after
// `play_for`.
Status play_test_tone(const DeviceHost& devices, std::optional<std::string> output,
                      std::chrono::milliseconds play_for = kToneLength);

}  // namespace quor::audio
