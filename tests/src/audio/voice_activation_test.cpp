#include "src/audio/voice_activation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quor::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frames sent out of `frames` frames of `level` after a start on `first`.
int sent(VoiceActivation& gate, bool manual, float parameter, float level, int frames) {
  int n = 0;
  for (int i = 0; i < frames; ++i) n += gate.update(manual, level, parameter);
  return n;
}

TEST(VoiceActivationTest, OneLoudFrameOpensTheGateForFifteenFrames) {
  VoiceActivation gate;
  sent(gate, false, 0.5f, 0.001f, 300);  // a quiet room, settled
  EXPECT_TRUE(gate.update(false, 0.5f, 0.5f));
  EXPECT_EQ(sent(gate, false, 0.5f, 0.001f, 14), 14);
  EXPECT_FALSE(gate.update(false, 0.001f, 0.5f));
}

TEST(VoiceActivationTest, TheAutomaticThresholdFollowsTheFloor) {
  struct Case {
    float room;
    float threshold;
  };
  for (Case c : {Case{0.001f, 0.0047f}, Case{0.0002f, 0.0025f}, Case{0.1f, 0.25f}}) {
    VoiceActivation gate;
    sent(gate, false, 0.5f, c.room, 600);
    EXPECT_NEAR(gate.floor, c.room, c.room * 1e-3) << c.room;
    EXPECT_NEAR(automatic_threshold(gate.floor, 0.5f), c.threshold, 5e-5) << c.room;
  }
  EXPECT_FLOAT_EQ(automatic_threshold(0.01f, kNaN), automatic_threshold(0.01f, 0.5f));
  EXPECT_FLOAT_EQ(manual_threshold(kNaN), 0.02f);
  EXPECT_FLOAT_EQ(manual_threshold(-0.3f), 0.0f);
}

TEST(VoiceActivationTest, EdgesOfTheGate) {
  struct Case {
    const char* what;
    bool manual;
    float parameter;
    float level;
    bool open;
  };
  for (Case c : {
           // A fresh gate takes its first level as the floor: only a level
           // above the 0.25 ceiling passes.
           Case{"first frame, quiet", false, 0.5f, 0.2f, false},
           Case{"first frame, loud", false, 0.5f, 0.3f, true},
           Case{"manual 0 always opens", true, 0.0f, 0.0f, true},
           Case{"manual 1 never opens", true, 1.0f, 1.0f, false},
           Case{"sensitivity 1 always opens", false, 1.0f, 0.0f, true},
           Case{"level equal to the threshold is quiet", true, 0.25f, 0.25f, false},
           Case{"manual NaN counts as 0.02", true, kNaN, 0.03f, true},
           Case{"manual NaN is never always-open", true, kNaN, 0.01f, false},
       }) {
    VoiceActivation gate;
    EXPECT_EQ(gate.update(c.manual, c.level, c.parameter), c.open) << c.what;
  }
}

TEST(VoiceActivationTest, TheFloorFallsFastAndRisesOnlyAfterAWindow) {
  VoiceActivation gate;
  sent(gate, false, 0.5f, 0.01f, 10);
  sent(gate, false, 0.5f, 0.001f, 20);  // a sudden drop: a quarter of the gap per frame
  EXPECT_LT(gate.floor, 0.0011f);
  sent(gate, false, 0.5f, 0.01f, 100);  // louder again, within the window: the floor stays
  EXPECT_LT(gate.floor, 0.0011f);
  sent(gate, false, 0.5f, 0.01f, 300);  // past a full window: it creeps up
  EXPECT_GT(gate.floor, 0.002f);
  EXPECT_LT(gate.floor, 0.01f);
}

}  // namespace
}  // namespace quor::audio
