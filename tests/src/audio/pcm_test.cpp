#include "src/audio/pcm.h"

#include <span>
#include <vector>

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

// Levels on the full-scale-1 scale; 655 and 656 lie either side of the
// mixer's speaking level 0.02.
TEST(PcmTest, LevelIsTheRootMeanSquareOfTheSamples) {
  struct Row {
    std::vector<std::int16_t> samples;
    float level;
  };
  const Row rows[] = {
      {{}, 0.0f},
      {std::vector<std::int16_t>(960, 32767), 1.0f},
      {std::vector<std::int16_t>(960, -32768), 32768.0f / 32767.0f},
      {{16384, -16384, 16384, -16384}, 16384.0f / 32767.0f},
      {{3, 4}, 3.5355339f / 32767.0f},
  };
  for (const auto& row : rows) EXPECT_FLOAT_EQ(level(row.samples), row.level) << row.samples.size();
  EXPECT_LT(level(std::vector<std::int16_t>(960, 655)), 0.02f);
  EXPECT_GT(level(std::vector<std::int16_t>(960, 656)), 0.02f);
}

TEST(LinearResamplerTest, SameRatePassesSamplesDelayedByOne) {
  LinearResampler r(1.0);
  std::vector<float> out;
  const std::vector<float> in{0.1f, 0.2f, 0.3f};
  r.push(in, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.2f}));
}

// One second in gives one second out, the same whether it comes at once, a
// sample at a time or in device-sized blocks: up from 44.1 and 8 kHz (six
// outputs for each input), down to a 44.1 kHz speaker.
TEST(LinearResamplerTest, CarriesItsPositionAcrossBlocks) {
  struct Row {
    double from, to;
    std::size_t block;
  };
  for (const Row row : {Row{44100, 48000, 441}, Row{8000, 48000, 160}, Row{48000, 44100, 960}}) {
    SCOPED_TRACE(::testing::Message() << row.from << " Hz to " << row.to << " Hz");
    const double step = row.from / row.to;
    std::vector<float> in(static_cast<std::size_t>(row.from));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 100) / 100;
    LinearResampler whole(step), single(step), blocks(step);
    std::vector<float> a, b, c;
    whole.push(in, a);
    for (std::size_t i = 0; i < in.size(); ++i) single.push(std::span(in).subspan(i, 1), b);
    for (std::size_t at = 0; at < in.size(); at += row.block) blocks.push(std::span(in).subspan(at, row.block), c);
    EXPECT_NEAR(double(a.size()), row.to, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
  }
  // Output k lies at input time k x step, one sample late: the first input
  // sample is repeated while interpolation starts from it.
  LinearResampler r(44100.0 / 48000.0);
  const std::vector<float> in{0.0f, 0.01f, 0.02f};
  std::vector<float> a;
  r.push(in, a);
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_NEAR(a[2], (2 * 0.91875 - 1) / 100, 1e-6);
}

}  // namespace
}  // namespace quor::audio
