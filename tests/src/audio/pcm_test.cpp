#include "src/audio/pcm.h"

#include <gtest/gtest.h>

#include "src/audio/resampler.h"

namespace quor::audio {
namespace {

TEST(PcmTest, FloatsBecomeSixteenBitsClampedAndTruncated) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (Case c : {Case{1.5f, 32767}, Case{-1.5f, -32767}, Case{0.5f, 16383}, Case{-0.5f, -16383}, Case{0.0f, 0}})
    EXPECT_EQ(to_i16(c.in), c.out) << c.in;
}

TEST(LinearResamplerTest, SameRatePassesSamplesDelayedByOne) {
  LinearResampler r(1.0);
  std::vector<float> out;
  for (float x : {0.1f, 0.2f, 0.3f}) r.push(x, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.2f}));
}

TEST(LinearResamplerTest, CarriesItsPositionAcrossBlocks) {
  // 44.1 kHz to 48 kHz: one second in gives exactly 48,000 samples, whether
  // it comes at once or in device-sized blocks.
  LinearResampler whole(44100.0 / 48000.0), split(44100.0 / 48000.0);
  std::vector<float> a, b;
  for (int i = 0; i < 44100; ++i) whole.push(float(i % 100) / 100, a);
  for (int block = 0; block < 100; ++block)
    for (int i = 0; i < 441; ++i) split.push(float((block * 441 + i) % 100) / 100, b);
  EXPECT_NEAR(double(a.size()), 48000, 1);
  EXPECT_EQ(a, b);
  // Output k lies at input time k x step, one sample late: the first input
  // sample is repeated while interpolation starts from it.
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_NEAR(a[2], (2 * 0.91875 - 1) / 100, 1e-6);
}

}  // namespace
}  // namespace quor::audio
