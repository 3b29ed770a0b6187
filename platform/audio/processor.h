// Voice processing of 10 ms blocks at 48 kHz mono: a high-pass filter, then
// echo cancellation and noise suppression (WebRTC's audio processing module,
// left out of the path when both are off).
// The module's own headers stay in processor.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "core/result.h"

namespace quor::platform::audio {

class Processor {
 public:
  // Samples in one processed block: 10 ms at 48 kHz.
  static constexpr std::size_t kBlock = 480;
  static constexpr int kSampleRate = 48000;

  // Echo cancellation and noise suppression (moderate) as asked; the
  // high-pass filter always; gain control off.
  static Result<Processor> create(bool echo_cancellation, bool noise_suppression);

  Processor(Processor&&) noexcept;
  Processor& operator=(Processor&&) noexcept;
  ~Processor();

  // One near-end block (`in`, kBlock samples in [-1, 1]) into `out`.
  Status process_capture(std::span<const float> in, std::span<float> out);
  // One far-end block: what the speakers play, the echo to cancel.
  Status process_render(std::span<const float> in);

 private:
  struct Impl;
  explicit Processor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::platform::audio
