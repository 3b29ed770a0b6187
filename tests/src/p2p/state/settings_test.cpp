// The settings setters and readers of the application state.
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

namespace fs = std::filesystem;
using quor::testing::make_state;
using quor::testing::TempDir;
using settings::Settings;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class StateSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = make_state(dir_.path()); }
  Settings on_disk() const { return Settings::load(dir_.path()); }
  TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(StateSettingsTest, NumericRules) {
  struct Case {
    float in, gain;
  } gains[] = {{kNan, 1.0f}, {5, 3.2f}, {-1, 0}, {kInf, 3.2f}, {2.5f, 2.5f}};
  for (auto c : gains) EXPECT_EQ(state_->set_mic_gain(c.in).value().mic_gain, c.gain) << c.in;

  auto s = state_->set_voice_activation(false, kNan, kNan).value();
  EXPECT_EQ(s.vad_sensitivity, 0.5f);
  EXPECT_EQ(s.vad_threshold, 0.02f);
  s = state_->set_voice_activation(true, 2, -1).value();
  EXPECT_EQ(s.vad_sensitivity, 1.0f);
  EXPECT_EQ(s.vad_threshold, 0.0f);
  EXPECT_TRUE(s.vad_auto);
  EXPECT_EQ(on_disk(), s);
}

TEST_F(StateSettingsTest, PeerVolumes) {
  ASSERT_TRUE(state_->set_peer_volume("a", 0.4f));
  EXPECT_EQ(state_->peer_volume("a"), 0.4f);
  ASSERT_TRUE(state_->set_peer_volume("a", 1.0f));
  EXPECT_FALSE(state_->peer_volumes().contains("a"));
  EXPECT_EQ(state_->peer_volume("a"), 1.0f);
  ASSERT_TRUE(state_->set_peer_volume("a", 0.4f));
  ASSERT_TRUE(state_->set_peer_volume("a", kNan));
  EXPECT_FALSE(state_->peer_volumes().contains("a"));
  EXPECT_EQ(state_->set_peer_volume("b", 3).value().peer_volumes.at("b"), 2.0f);
  EXPECT_EQ(state_->set_peer_volume("c", -0.5f).value().peer_volumes.at("c"), 0.0f);
  EXPECT_EQ(state_->peer_volume("never"), 1.0f);
  EXPECT_EQ(on_disk().peer_volumes, state_->peer_volumes());
}

TEST_F(StateSettingsTest, VideoQuality) {
  using settings::ScreenFps;
  using settings::VideoQuality;
  struct Case {
    std::optional<float> upload, stored;
  } cases[] = {{0.0f, {}}, {-3.0f, {}}, {kInf, {}}, {{}, {}}, {0.05f, 0.1f}, {20000.0f, 10000.0f}, {25.0f, 25.0f}};
  for (auto c : cases) {
    auto s = state_->set_video_quality(VideoQuality::kHigh, VideoQuality::kLight, c.upload, std::nullopt).value();
    EXPECT_EQ(s.upload_mbps, c.stored);
    EXPECT_EQ(s.screen_fps, ScreenFps::k30);
    EXPECT_EQ(s.camera_quality, VideoQuality::kHigh);
  }
  EXPECT_EQ(state_->set_video_quality(VideoQuality::kAuto, VideoQuality::kAuto, {}, ScreenFps::k60).value().screen_fps,
            ScreenFps::k60);
  EXPECT_EQ(state_->set_video_quality(VideoQuality::kAuto, VideoQuality::kAuto, {}, {}).value().screen_fps,
            ScreenFps::k60);
}

TEST_F(StateSettingsTest, TextsAndChecks) {
  EXPECT_EQ(state_->set_klipy_api_key("  key-123\n").value().klipy_api_key, "key-123");
  EXPECT_EQ(state_->set_klipy_api_key(" \t\n").value().klipy_api_key, "");

  auto first = state_->set_relay_url("https://a.example").value();
  EXPECT_EQ(first.previous, "");
  auto same = state_->set_relay_url("https://a.example").value();
  EXPECT_EQ(same.previous, "https://a.example");
  EXPECT_EQ(same.settings.relay_url, "https://a.example");

  settings::VideoCheck check{settings::VideoQuality::kHigh, settings::VideoQuality::kBalanced, true, "c", "g", 42};
  EXPECT_EQ(state_->set_video_check(check).value().video_check, check);
  EXPECT_EQ(state_->settings().video_check, check);
  EXPECT_EQ(state_->set_video_check(std::nullopt).value().video_check, std::nullopt);
  EXPECT_EQ(on_disk(), state_->settings());
}

TEST_F(StateSettingsTest, FailedSaveKeepsTheChange) {
  fs::create_directory(dir_ / "settings.json.partial");  // the write cannot happen
  auto saved = state_->set_layout(settings::Layout::kLindove);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "writing settings.json");
  EXPECT_EQ(state_->settings().layout, settings::Layout::kLindove);
  fs::remove(dir_ / "settings.json.partial");
  // The next save of any setter writes it too.
  ASSERT_TRUE(state_->set_trace_logging(true));
  EXPECT_EQ(on_disk().layout, settings::Layout::kLindove);
}

TEST_F(StateSettingsTest, UntouchedKeysSurviveEverySave) {
  TempDir dir;
  Settings start;
  start.standard_servers = true;
  auto state = make_state(dir.path(), start);
  ASSERT_TRUE(state->set_update_prefs(settings::UpdateChannel::kBeta, false));
  Settings disk = Settings::load(dir.path());
  EXPECT_TRUE(disk.standard_servers);
  EXPECT_EQ(disk.update_channel, settings::UpdateChannel::kBeta);
  EXPECT_EQ(state->update_prefs(), std::make_pair(settings::UpdateChannel::kBeta, false));
}

TEST_F(StateSettingsTest, ConcurrentSettersLeaveTheLatestRecordOnDisk) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(state_->set_peer_volume("acct" + std::to_string(t), 0.01f * (i + 1)));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(on_disk(), state_->settings());
  EXPECT_EQ(state_->peer_volumes().size(), 8u);
}

}  // namespace
}  // namespace quor::p2p::state
