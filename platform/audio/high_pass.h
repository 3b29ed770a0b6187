// The voice processor's high-pass filter: a second-order Butterworth section
// at 80 Hz over the whole 48 kHz band, taking out rumble, handling noise and
// a steady offset below speech.
#pragma once

#include <cmath>
#include <numbers>
#include <span>

namespace quor::platform::audio {

class HighPass {
 public:
  HighPass(double cutoff_hz, double sample_rate) {
    const double w = 2 * std::numbers::pi * cutoff_hz / sample_rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;  // Q = 1/sqrt(2)
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    b0_ = (1 + c) / 2 / a0;
    b1_ = -(1 + c) / a0;
    b2_ = b0_;
    a1_ = -2 * c / a0;
    a2_ = (1 - alpha) / a0;
  }

  // `in` into `out` (same length; they may be the same samples). The state
  // is kept in doubles: at 80 Hz of 48 kHz the poles sit close to the unit
  // circle, where float rounding would leave an offset behind.
  void filter(std::span<const float> in, std::span<float> out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double x = in[i];
      const double y = b0_ * x + s1_;
      s1_ = b1_ * x - a1_ * y + s2_;
      s2_ = b2_ * x - a2_ * y;
      out[i] = static_cast<float>(y);
    }
  }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double s1_ = 0, s2_ = 0;
};

}  // namespace quor::platform::audio
