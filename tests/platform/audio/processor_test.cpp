#include "platform/audio/processor.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio/measure.h"
#include "tests/support/audio/speech.h"
#include "tests/support/state/temp_dir.h"

namespace quor::platform::audio {
namespace {

using quor::testing::audio::reduction_db;
constexpr std::size_t kBlock = Processor::kBlock;

TEST(ProcessorTest, BlocksAreTenMillisecondsAndTheHighPassRemovesAnOffset) {
  auto processor = Processor::create(false, false);
  ASSERT_TRUE(processor) << processor.error().message();
  std::vector<float> in(kBlock, 0.3f), out(kBlock);
  EXPECT_FALSE(processor->process_capture(std::span(in).first(479), out));
  EXPECT_FALSE(processor->process_render(std::span(in).first(100)));
  // A steady offset is what the high-pass filter takes out.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(processor->process_capture(in, out));
  EXPECT_GT(reduction_db(in, out), 20.0);
}

// The filter works over the whole band, with and without the module behind
// it: low tones and an offset go, speech frequencies and the top band pass.
TEST(ProcessorTest, HighPassFilterTakesOutOnlyWhatLiesBelowSpeech) {
  struct Row {
    bool echo, noise;
    double hz, offset;
    double min_db, max_db;
  };
  const Row rows[] = {
      {true, false, 0, 0.3, 20, 200},  // an offset, with the canceller running
      {false, true, 0, 0.3, 20, 200},  // and with the noise suppressor
      {false, false, 30, 0, 12, 40},   // rumble
      {false, false, 1000, 0, -0.3, 0.3},
      {false, false, 15000, 0, -0.3, 0.3},  // the top band passes too
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.hz << " Hz, echo " << row.echo << ", noise " << row.noise);
    auto processor = Processor::create(row.echo, row.noise);
    ASSERT_TRUE(processor) << processor.error().message();
    std::vector<float> in(kBlock), out(kBlock), in_tail, out_tail;
    for (std::size_t b = 0; b < 100; ++b) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        double t = double(b * kBlock + i) / Processor::kSampleRate;
        in[i] = static_cast<float>(row.offset + 0.3 * std::sin(2 * std::numbers::pi * row.hz * t));
      }
      ASSERT_TRUE(processor->process_capture(in, out));
      // After half a second, once the filter has settled.
      if (b >= 50) {
        in_tail.insert(in_tail.end(), in.begin(), in.end());
        out_tail.insert(out_tail.end(), out.begin(), out.end());
      }
    }
    const double db = reduction_db(in_tail, out_tail);
    EXPECT_GE(db, row.min_db);
    EXPECT_LE(db, row.max_db);
  }
}

// The far end's speech comes back at the microphone 40 ms later at -6 dB
// (and nothing else is heard): the canceller takes at least 10 dB off it
// once it has found the echo; without it the echo passes unchanged.
TEST(ProcessorTest, EchoCancellationRemovesASyntheticEcho) {
  if (!quor::testing::audio::speech_tools_present()) GTEST_SKIP() << "espeak-ng or sox is missing";
  quor::testing::TempDir dir;
  auto spoken = quor::testing::audio::speech(
      "The echo canceller listens to what the speakers play and takes it out of what the microphone hears. "
      "It needs a few seconds of speech to find the echo path and then keeps it away.",
      dir.path());
  ASSERT_TRUE(spoken) << spoken.error().message();
  const std::vector<float>& far = spoken->samples;
  constexpr std::size_t kDelay = 48000 * 40 / 1000;

  auto measure = [&](bool cancel) {
    auto processor = Processor::create(cancel, false);
    EXPECT_TRUE(processor);
    std::vector<float> near_tail, out_tail, near(kBlock), out(kBlock);
    std::size_t blocks = far.size() / kBlock;
    for (std::size_t b = 0; b < blocks; ++b) {
      EXPECT_TRUE(processor->process_render(std::span(far).subspan(b * kBlock, kBlock)));
      for (std::size_t i = 0; i < kBlock; ++i) {
        std::size_t t = b * kBlock + i;
        near[i] = t >= kDelay ? 0.5f * far[t - kDelay] : 0.0f;
      }
      EXPECT_TRUE(processor->process_capture(near, out));
      // The last half, after the canceller had time to converge.
      if (b >= blocks / 2) {
        near_tail.insert(near_tail.end(), near.begin(), near.end());
        out_tail.insert(out_tail.end(), out.begin(), out.end());
      }
    }
    return reduction_db(near_tail, out_tail);
  };
  EXPECT_GE(measure(true), 10.0);
  EXPECT_NEAR(measure(false), 0.0, 1.5);
}

}  // namespace
}  // namespace quor::platform::audio
