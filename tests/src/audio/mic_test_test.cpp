/*
 * Checks the level meter by itself with a clock that the test moves, then the microphone test on a
 * scripted device. Both send their reports to a bounded channel that the tests read without
 * waiting. The meter takes gain and gate settings from controls it shares with the test, so these
 * are set before a block is processed. The device tests check that the stream is closed, whether
 * the handle was dropped or the device opened too late.
 */
#include "src/audio/mic_test.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/audio/buffer_host.h"

namespace quor::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using quor::testing::audio::BufferHost;
using quor::testing::audio::ScriptedDevice;
using Time = std::chrono::steady_clock::time_point;

struct Meter {
  explicit Meter(std::uint16_t channels = 1, std::uint32_t rate = 48000) {
    auto [tx, rx] = platform::runtime::channel<MicLevel>(8);
    reports = std::move(rx);
    // The clock reads now through this, so a Meter must not be moved or copied once made. The
    // fields now and controls are declared before meter and therefore outlive it.
    meter = std::make_unique<MicMeter>(controls, std::move(tx), channels, rate, [this] { return now; });
  }
  std::vector<MicLevel> drain() {
    std::vector<MicLevel> out;
    while (auto r = reports.try_recv()) out.push_back(*r);
    return out;
  }
  Time now{};
  std::shared_ptr<CaptureControls> controls = std::make_shared<CaptureControls>();
  platform::runtime::Receiver<MicLevel> reports;
  std::unique_ptr<MicMeter> meter;
};

TEST(MicMeterTest, ReportsAtMostEveryFiftyMilliseconds) {
  Meter m;
  std::vector<float> short_block(480, 0.5f);
  // The first callback reports already; half a window has no level yet.
  m.meter->process(short_block);
  auto first = m.drain();
  ASSERT_EQ(first.size(), 1u);
  // 480 samples are half of the 960-sample window, so level is still 0, while the peak counts from
  // the first block.
  EXPECT_EQ(first[0], (MicLevel{0.0f, 0.5f, 0.0025f, false}));
  // The limit is inclusive: nothing at 49 ms, a report at 50 ms. Time stands still unless the test
  // moves it, so the result does not depend on the machine's speed.
  m.now += 49ms;
  m.meter->process(short_block);
  EXPECT_TRUE(m.drain().empty());
  m.now += 1ms;
  m.meter->process(short_block);
  auto second = m.drain();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(second[0].level, 0.5f, 1e-6);
  // An unread channel holds 8 reports; the rest are dropped.
  for (int i = 0; i < 12; ++i) {
    m.now += 50ms;
    m.meter->process(short_block);
  }
  EXPECT_EQ(m.drain().size(), 8u);
}

TEST(MicMeterTest, GainChannelsAndThresholdsShowAsInACall) {
  struct Case {
    const char* what;
    std::uint16_t channels;
    std::vector<float> block;
    float gain;
    bool automatic;
    float parameter;
    MicLevel want;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> loud(960, 0.6f), opposed;
  // 960 stereo frames, 1920 values, so a whole window is there after mixing: (0.5 - 0.5) / 2 is 0
  // for level and peak alike.
  for (int i = 0; i < 960; ++i) opposed.insert(opposed.end(), {0.5f, -0.5f});
  for (const Case& c : {
           Case{"gain 2 clamps 0.6 to full scale", 1, loud, 2.0f, false, 0.1f, {1.0f, 1.0f, 0.1f, true}},
           Case{"opposite channels cancel", 2, opposed, 1.0f, false, 0.1f, {0.0f, 0.0f, 0.1f, false}},
           Case{"manual NaN shows 0.02", 1, loud, 1.0f, false, kNaN, {0.6f, 0.6f, 0.02f, true}},
           // Sensitivity 1 always opens, while the threshold shown is the
           // floor's 3 dB mark within its bounds.
           Case{"sensitivity 1", 1, std::vector<float>(960, 0.001f), 1.0f, true, 1.0f,
                {0.001f, 0.001f, 0.0025f, true}},
       }) {
    Meter m(c.channels);
    m.controls->mic_gain = c.gain;
    m.controls->vad_auto = c.automatic;
    (c.automatic ? m.controls->vad_sensitivity : m.controls->vad_threshold) = c.parameter;
    m.meter->process(c.block);
    auto got = m.drain();
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_NEAR(got[0].level, c.want.level, 1e-6) << c.what;
    EXPECT_NEAR(got[0].peak, c.want.peak, 1e-6) << c.what;
    EXPECT_NEAR(got[0].threshold, c.want.threshold, 1e-6) << c.what;
    EXPECT_EQ(got[0].open, c.want.open) << c.what;
  }
  // Numbers are written in the short form that fits a float, 0.02 rather than the 0.0199999995 of
  // the same value as a double, and whole numbers keep a decimal.
  EXPECT_EQ(encode_mic_level({0.5f, 1.0f, 0.02f, true}), R"({"level":0.5,"peak":1.0,"threshold":0.02,"open":true})");
}

TEST(MicTestTest, RunsUntilItsHandleGoes) {
  auto host = std::make_shared<BufferHost>(
      std::vector<ScriptedDevice>{{.name = "Mic", .input = true, .config = StreamConfig{1, 16000, SampleFormat::kI16}}});
  host->set_input(std::vector<float>(16000, 0.25f));
  auto [tx, rx] = platform::runtime::channel<MicLevel>(8);
  auto test = MicTest::start({host}, std::nullopt, std::move(tx), std::make_shared<CaptureControls>());
  ASSERT_TRUE(test) << test.error().message();
  // 1600 samples at 16 kHz are 100 ms, enough for a level; a first block shorter than a window
  // would report 0.
  ASSERT_TRUE(host->feed(1600));
  auto report = rx.try_recv();
  ASSERT_TRUE(report);
  EXPECT_NEAR(report->level, 0.25f, 1e-3);
  test = fail("stopped");
  ASSERT_TRUE(host->wait_for_closed(1));
}

TEST(MicTestTest, AMicrophoneThatOpensTooLateIsClosedAtOnce) {
  auto host = std::make_shared<BufferHost>(std::vector<ScriptedDevice>{{.name = "Mic", .input = true}});
  // The open hangs until release_opens, so start gives up first and returns no handle; the stream
  // that opens afterwards must be closed without one.
  host->hold_opens();
  auto [tx, rx] = platform::runtime::channel<MicLevel>(8);
  auto test = MicTest::start({host, 1ms}, "Mic", std::move(tx), std::make_shared<CaptureControls>());
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(),
            "your microphone did not respond. Something else may be using it, or it may have been disconnected — "
            "check the device and try again.");
  host->release_opens();
  ASSERT_TRUE(host->wait_for_closed(1));
  EXPECT_EQ(host->open_streams(), 0u);

  auto none = std::make_shared<BufferHost>();
  auto [tx2, rx2] = platform::runtime::channel<MicLevel>(8);
  auto refused = MicTest::start({none}, std::nullopt, std::move(tx2), std::make_shared<CaptureControls>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no microphone is available");
}

}  // namespace
}  // namespace quor::audio
