// Linear interpolation between rates, carrying its position and last sample
// from one block to the next so frames stay continuous across device
// callbacks. Voice needs nothing sharper, and one sample of delay and no
// filter state keep capture and playback cheap and exact to test.
#pragma once

#include <vector>

namespace quor::audio {

class LinearResampler {
 public:
  // `step`: input samples per output sample (from rate / to rate).
  explicit LinearResampler(double step) : step_(step) {}

  // Appends the output samples that input sample `x` completes.
  void push(float x, std::vector<float>& out) {
    if (!has_previous_) {
      previous_ = x;
      has_previous_ = true;
    }
    while (position_ < 1.0) {
      out.push_back(previous_ + static_cast<float>(position_) * (x - previous_));
      position_ += step_;
    }
    position_ -= 1.0;
    previous_ = x;
  }

  double step() const { return step_; }

 private:
  double step_;
  double position_ = 0.0;
  float previous_ = 0.0f;
  bool has_previous_ = false;
};

}  // namespace quor::audio
