// Measures the sound tests compare: level and the level ratio of two signals.
#pragma once

#include <cmath>
#include <span>

namespace quor::testing::audio {

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / double(x.size()));
}

// How much quieter `after` is than `before`, in dB.
inline double reduction_db(std::span<const float> before, std::span<const float> after) {
  return 20 * std::log10(rms(before) / std::max(rms(after), 1e-9));
}

}  // namespace quor::testing::audio
