#include "src/audio/playback.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/audio/opus.h"

namespace quor::audio {
namespace {

namespace opus = platform::audio::opus;
using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

PeerId peer(std::uint8_t n) {
  PeerId id{};
  id[0] = n;
  return id;
}

// Opus packets of a steady sine at `amplitude` of full scale.
class Talker {
 public:
  explicit Talker(double amplitude) : amplitude_(amplitude), encoder_(*opus::Encoder::create()) {}
  std::vector<std::uint8_t> next() {
    std::vector<std::int16_t> frame(kFrameSamples);
    for (auto& s : frame)
      s = static_cast<std::int16_t>(amplitude_ * 32767 * std::sin(2 * std::numbers::pi * 300 * double(t_++) / kSampleRate));
    std::vector<std::uint8_t> packet(opus::kMaxPacket);
    packet.resize(*encoder_.encode(frame, packet));
    return packet;
  }

 private:
  double amplitude_;
  opus::Encoder encoder_;
  std::uint64_t t_ = 0;
};

double block_rms(std::span<const std::int16_t> block) {
  double sum = 0;
  for (auto s : block) sum += double(s) * s;
  return std::sqrt(sum / double(block.size()));
}

// How many blocks in a row the mixer plays something, until silence.
int blocks_heard(Playback& playback) {
  std::array<std::int16_t, kFrameSamples> block;
  int n = 0;
  for (int i = 0; i < 20; ++i) {
    playback.mix(block);
    if (block_rms(block) == 0) break;
    ++n;
  }
  return n;
}

TEST(PlaybackTest, SequenceNumbersDecideWhichFramesAreKept) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> sequences;
    int heard;
  };
  for (const Case& c : {
           // A peer is heard once two frames wait; one frame alone waits.
           Case{"in order", {1, 2, 3}, 3},
           Case{"duplicates and older frames are stale", {5, 5, 4, 6}, 2},
           Case{"the counter wraps to 0", {4294967295u, 0}, 2},
           Case{"one behind is stale", {1000, 999}, 0},
           // A restarted sender numbers from 1 again: far behind what we
           // kept, its stream starts afresh instead of staying silent.
           Case{"a restart far behind starts afresh", {1000, 1001, 1, 2}, 2},
           Case{"250 behind is still stale", {1000, 750}, 0},
       }) {
    Playback playback;
    Talker talker(0.3);
    for (auto seq : c.sequences) playback.receive_frame(peer(1), seq, talker.next());
    EXPECT_EQ(blocks_heard(playback), c.heard) << c.what;
  }
}

TEST(PlaybackTest, AQueueKeepsTheLastEightFramesAndAnUnderrunWaitsForTwo) {
  Playback playback;
  Talker talker(0.3);
  for (std::uint32_t seq = 1; seq <= 10; ++seq) playback.receive_frame(peer(1), seq, talker.next());
  EXPECT_EQ(blocks_heard(playback), 8);
  // After the underrun one frame waits; the second makes it heard again.
  playback.receive_frame(peer(1), 11, talker.next());
  EXPECT_EQ(blocks_heard(playback), 0);
  playback.receive_frame(peer(1), 12, talker.next());
  EXPECT_EQ(blocks_heard(playback), 2);
}

TEST(PlaybackTest, TheMixSaturatesAndGainsScaleEachPeer) {
  Playback playback;
  Talker a(0.9), b(0.9);
  for (std::uint32_t seq = 1; seq <= 4; ++seq) {
    playback.receive_frame(peer(1), seq, a.next());
    playback.receive_frame(peer(2), seq, b.next());
  }
  std::array<std::int16_t, kFrameSamples> block;
  playback.mix(block);
  playback.mix(block);
  auto [lo, hi] = std::minmax_element(block.begin(), block.end());
  // Two loud peers in phase: clipped at the 16-bit limits, never wrapped.
  EXPECT_EQ(*hi, 32767);
  EXPECT_EQ(*lo, -32768);

  struct Case {
    float gain;
    double ratio;
  };
  for (Case c : {Case{0.5f, 0.5}, Case{2.5f, 2.0}, Case{-1.0f, 0.0}, Case{std::numeric_limits<float>::quiet_NaN(), 1.0},
                 Case{1.0f, 1.0}}) {
    Playback alone, scaled;
    Talker t1(0.2), t2(0.2);
    scaled.set_volume(peer(1), c.gain);
    for (std::uint32_t seq = 1; seq <= 2; ++seq) {
      alone.receive_frame(peer(1), seq, t1.next());
      scaled.receive_frame(peer(1), seq, t2.next());
    }
    std::array<std::int16_t, kFrameSamples> x, y;
    alone.mix(x);
    scaled.mix(y);
    EXPECT_NEAR(block_rms(y), block_rms(x) * c.ratio, block_rms(x) * 0.01 + 1) << c.gain;
  }
}

TEST(PlaybackTest, SpeakingLastsFourHundredMillisecondsAfterALoudFrame) {
  Time now{};
  Playback playback([&now] { return now; });
  Talker loud(0.3), quiet(0.005);
  playback.receive_frame(peer(1), 1, quiet.next());
  EXPECT_FALSE(playback.peer_speaking(peer(1)));
  playback.receive_frame(peer(2), 1, loud.next());
  EXPECT_TRUE(playback.peer_speaking(peer(2)));
  now += milliseconds(399);
  EXPECT_TRUE(playback.peer_speaking(peer(2)));
  now += milliseconds(1);
  EXPECT_FALSE(playback.peer_speaking(peer(2)));
  EXPECT_FALSE(playback.peer_speaking(peer(3)));

  playback.note_own_speaking();
  EXPECT_TRUE(playback.self_speaking());
  // Muting ends our own speaking at once.
  playback.set_capture_enabled(false);
  EXPECT_FALSE(playback.self_speaking());
  EXPECT_FALSE(playback.capture_enabled());
}

TEST(PlaybackTest, ClearStartsEveryStreamAfreshButKeepsGains) {
  Playback playback;
  Talker talker(0.2);
  playback.set_volume(peer(1), 0.0f);
  playback.receive_frame(peer(1), 100, talker.next());
  playback.receive_frame(peer(1), 101, talker.next());
  playback.clear();
  // Any number is new after a clear; the gain of 0 still silences the peer.
  playback.receive_frame(peer(1), 7, talker.next());
  playback.receive_frame(peer(1), 8, talker.next());
  EXPECT_EQ(blocks_heard(playback), 0);
  playback.set_volume(peer(1), 1.0f);
  playback.receive_frame(peer(1), 9, talker.next());
  EXPECT_EQ(blocks_heard(playback), 2);
  // A removed peer is gone from the mix with what it had queued.
  playback.receive_frame(peer(1), 10, talker.next());
  playback.receive_frame(peer(1), 11, talker.next());
  playback.remove_peer(peer(1));
  EXPECT_EQ(blocks_heard(playback), 0);
}

}  // namespace
}  // namespace quor::audio
