// The one conversion between float samples in [-1, 1] and 16-bit ones, for
// devices that deliver or take 16-bit samples and for the codec.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/host.h"

namespace quor::audio {

// Clamped, scaled by 32767 and truncated toward zero: -1.0 gives -32767.
inline std::int16_t to_i16(float x) {
  return static_cast<std::int16_t>(std::clamp(std::clamp(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f));
}

inline float from_i16(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }

// The root mean square of 16-bit samples on the scale where 32767 is 1.0.
// The squares add up exactly as integers (960 full-scale ones stay far below
// 2^63), so one division replaces one per sample.
inline float level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0f;
  std::int64_t sum = 0;
  for (std::int16_t s : samples) sum += std::int32_t(s) * s;
  return static_cast<float>(std::sqrt(double(sum) / (32767.0 * 32767.0) / double(samples.size())));
}

// The data callback of an input stream of `format` (f32 or i16) that hands
// `process` float samples; 16-bit blocks are converted into a buffer that
// grows only past its largest block so far.
inline platform::audio::InputCallbacks float_input(platform::audio::SampleFormat format,
                                                   std::function<void(std::span<const float>)> process) {
  platform::audio::InputCallbacks callbacks;
  if (format == platform::audio::SampleFormat::kF32) {
    callbacks.f32 = std::move(process);
    return callbacks;
  }
  auto converted = std::make_shared<std::vector<float>>();
  converted->reserve(4096);
  callbacks.i16 = [process = std::move(process), converted](std::span<const std::int16_t> block) {
    converted->resize(block.size());
    std::transform(block.begin(), block.end(), converted->begin(), from_i16);
    process(*converted);
  };
  return callbacks;
}

}  // namespace quor::audio
