/*
 * Keeps a running estimate of the background level and decides frame by frame whether the gate is
 * open. Each update first moves the floor, in manual mode too, then compares the level with the
 * threshold of the chosen mode, so calls must follow the order of the frames.
 */
#include "src/audio/voice_activation.h"

#include <algorithm>
#include <cmath>

namespace quor::audio {
namespace {

// A window of 2.5 s: the floor may rise only to the quietest level of the
// last full window, so speech pauses keep it down.
constexpr std::uint32_t kLastInWindow = 124;
constexpr float kFallRate = 0.25f;
constexpr float kRiseRate = 0.002f;
constexpr std::uint32_t kHangover = 15;

}  // namespace

float automatic_threshold(float floor, float sensitivity) {
  float s = std::isnan(sensitivity) ? 0.5f : std::clamp(sensitivity, 0.0f, 1.0f);
  // At sensitivity 0.5 this is 13.5 dB, a factor of about 4.7: a floor of 0.01 gives roughly
  // 0.047.
  float t = floor * std::pow(10.0f, (24.0f - 21.0f * s) / 20.0f);
  return std::clamp(t, 0.0025f, 0.25f);
}

float manual_threshold(float threshold) {
  return std::isnan(threshold) ? 0.02f : std::clamp(threshold, 0.0f, 1.0f);
}

bool VoiceActivation::update(bool manual, float level, float parameter) {
  if (!started) {
    floor = window_min = previous_min = level;
    count = 0;
    started = true;
  } else {
    window_min = std::isnan(window_min) ? level : std::min(window_min, level);
    if (++count > kLastInWindow) {
      previous_min = window_min;
      window_min = level;
      count = 0;
    }
    float target = std::isnan(window_min) ? previous_min : std::min(previous_min, window_min);
    // Falling is fast and rising slow: from 0.1 towards 0.02 one frame reaches 0.08, while the way
    // up covers 0.2% of the gap.
    floor += (target - floor) * (floor > target ? kFallRate : kRiseRate);
  }
  if ((manual && parameter <= 0.0f) || (!manual && parameter >= 1.0f)) {
    hangover = kHangover;
    return true;
  }
  float threshold = manual ? manual_threshold(parameter) : automatic_threshold(floor, parameter);
  if (level > threshold) {
    hangover = kHangover;
    return true;
  }
  if (hangover > 0) --hangover;
  return hangover > 0;
}

}  // namespace quor::audio
