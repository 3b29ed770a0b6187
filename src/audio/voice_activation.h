// Voice activation: follows the room's noise floor from each frame's level
// and lets a frame through when it is louder than a threshold, set by the
// user or derived from the floor and a sensitivity; a hang-over keeps the
// gate open for 14 frames after the last loud one. The capture pipeline and
// the microphone meter each keep one.
#pragma once

#include <cstdint>

namespace quor::audio {

// The gate's threshold from the floor in automatic mode: 24 dB above the
// floor at sensitivity 0 down to 3 dB near 1, within [0.0025, 0.25]. A
// sensitivity that is not a number counts as 0.5.
float automatic_threshold(float floor, float sensitivity);
// The user's threshold within [0, 1]; not a number counts as 0.02.
float manual_threshold(float threshold);

struct VoiceActivation {
  float floor = 0;
  float window_min = 0;
  float previous_min = 0;
  std::uint32_t count = 0;
  std::uint32_t hangover = 0;
  bool started = false;

  // Whether a frame of `level` (RMS, full scale 1) is sent. `parameter` is
  // the sensitivity when automatic, the threshold when `manual`.
  bool update(bool manual, float level, float parameter);
  void reset() { *this = VoiceActivation{}; }
};

}  // namespace quor::audio
