/*
 * Checks the speaker test tone at two levels. The first test fills buffers from a Tone directly
 * and compares the samples with the expected sine, fade and end. The second goes through
 * play_test_tone with a BufferHost whose scripted devices either play or fail at one step, and
 * looks at the sound or the error text.
 */
#include "src/audio/tone.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "tests/support/audio/buffer_host.h"

namespace quor::audio {
namespace {

using quor::testing::audio::BufferHost;
using quor::testing::audio::ScriptedDevice;

TEST(ToneTest, FadesInAndIsSilentAfterSevenTenthsOfASecond) {
  Tone tone{2, 44100};
  std::vector<float> buffer(2 * 44100);
  tone.fill_f32(buffer);
  EXPECT_NEAR(tone.elapsed, 1.0f, 1e-3);
  // Both channels of a frame are equal; the first frame's envelope is
  // 1/44100 / 0.05.
  for (std::size_t f = 0; f < 44100; ++f) ASSERT_EQ(buffer[2 * f], buffer[2 * f + 1]);
  float first_envelope = (1.0f / 44100) / 0.05f;
  // The first sample is taken at 1/44100 s, not at 0, so it is already above zero: sin(0.0627) *
  // 0.25 * 0.00045 is about 7.1e-6. The tolerance has to be far below that to mean anything.
  EXPECT_NEAR(buffer[0], std::sin(440.0f / 44100 * 6.2831855f) * 0.25f * first_envelope, 1e-9);
  float loudest = 0;
  for (std::size_t f = 0; f < 44100; ++f) {
    // 0.7 s, give or take what summing 1/44100 in floats drifts.
    if (f >= 30870 + 20) {
      ASSERT_EQ(buffer[2 * f], 0.0f) << f;
    }
    loudest = std::max(loudest, std::abs(buffer[2 * f]));
  }
  EXPECT_NEAR(loudest, 0.25f, 1e-3);

  Tone pcm_tone{1, 48000};
  std::vector<std::int16_t> pcm(48000);
  pcm_tone.fill_i16(pcm);
  // Compared by magnitude, so the result may be a negative sample; hence the abs in the checks
  // below.
  auto most = *std::max_element(pcm.begin(), pcm.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
  // A quarter of full scale is 0.25 * 32767 = 8191.75, so 8191 is the largest whole sample that
  // stays within it.
  EXPECT_LE(std::abs(most), 8191);
  EXPECT_GE(std::abs(most), 8180);
}

TEST(ToneTest, PlaysOnTheChosenSpeakersOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::vector<ScriptedDevice> devices;
    const char* error;  // none: it plays
  };
  using platform::audio::SampleFormat;
  using platform::audio::StreamConfig;
  for (const Case& c : {
           Case{"plays", {{.name = "Speakers", .output = true}}, nullptr},
           Case{"no speakers", {{.name = "Mic", .input = true}}, "no speakers are available"},
           Case{"24-bit speakers",
                {{.name = "Speakers", .output = true, .config = StreamConfig{2, 48000, SampleFormat::kI24}}},
                "unsupported speaker sample format: i24"},
           Case{"format unreadable",
                {{.name = "Speakers", .output = true, .config = Result<StreamConfig>(fail("gone"))}},
                "reading the speaker's format"},
           Case{"start refused", {{.name = "Speakers", .output = true, .start_fails = true}}, "starting playback"},
       }) {
    auto host = std::make_shared<BufferHost>(c.devices);
    // The stream stays for the test to drive, however slow the machine.
    auto played = play_test_tone({host}, std::nullopt, std::chrono::minutes(10));
    if (!c.error) {
      ASSERT_TRUE(played) << played.error().message();
      auto heard = host->play(4800);
      ASSERT_TRUE(heard) << c.what;
      EXPECT_GT(*std::max_element(heard->begin(), heard->end()), 0.1f);
    } else {
      ASSERT_FALSE(played) << c.what;
      // The message is the outermost context alone: the unreadable format answers with the step
      // that failed, not with the inner "gone".
      EXPECT_EQ(played.error().message(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace quor::audio
