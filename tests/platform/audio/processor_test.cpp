#include "platform/audio/processor.h"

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
