// Linear interpolation between rates, carrying its position and last sample
// from one block to the next so frames stay continuous across device
// callbacks. Voice needs nothing sharper, and one sample of delay and no
// filter state keep capture and playback cheap and exact to test.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quor::audio {

class LinearResampler {
 public:
  // `step`: input samples per output sample (from rate / to rate).
  explicit LinearResampler(double step) : step_(step) {}

  // Appends the output samples that the input samples complete. Written
  // through a pointer into room made first: n inputs complete at most
  // n / step + 1 outputs.
  void push(std::span<const float> in, std::vector<float>& out) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(double(in.size()) / step_) + 2);
    float* next = out.data() + start;
    for (float x : in) {
      if (!has_previous_) {
        previous_ = x;
        has_previous_ = true;
      }
      while (position_ < 1.0) {
        *next++ = previous_ + static_cast<float>(position_) * (x - previous_);
        position_ += step_;
      }
      position_ -= 1.0;
      previous_ = x;
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
  }

  double step() const { return step_; }

 private:
  double step_;
  double position_ = 0.0;
  float previous_ = 0.0f;
  bool has_previous_ = false;
};

}  // namespace quor::audio
