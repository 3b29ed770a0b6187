/*
 * Feeds tones, noise and spoken text to the microphone path and checks the Opus packets that come
 * out of its queue. A rig holds the controls and playback state that it shares with the capture,
 * so a test changes a setting between two calls and the next frames follow it. Tests call process
 * and then drain, which empties the queue without waiting. Sequence numbers, payload sizes and, in
 * one test, the decoded level show what became of the frames.
 */
#include "src/audio/capture.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/audio/processor.h"
#include "src/audio/locked_processor.h"
#include "src/audio/playback.h"
#include "tests/support/audio/measure.h"
#include "tests/support/audio/speech.h"
#include "tests/support/state/temp_dir.h"

namespace quor::audio {
namespace {

namespace opus = platform::audio::opus;

// Interleaved samples with the same value in every channel, so mixing them to mono keeps the
// level; the result holds frames x channels values.
std::vector<float> sine(double hz, double amplitude, std::size_t frames, std::uint16_t channels, std::uint32_t rate) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      out.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return out;
}

struct Rig {
  // The manual threshold of 0 leaves the gate open at every level, so a test that counts packets
  // does not depend on loudness.
  explicit Rig(std::uint16_t channels = 1, std::uint32_t rate = 48000, float manual_threshold = 0.0f) {
    controls->vad_auto = false;
    controls->vad_threshold = manual_threshold;
    auto [tx, rx] = platform::runtime::channel<AudioPacket>(kPacketQueue);
    packets = std::move(rx);
    capture = std::make_unique<Capture>(*opus::Encoder::create(), controls,
                                        std::make_shared<LockedProcessor>(*platform::audio::Processor::create(false, false)),
                                        playback, std::move(tx), channels, rate);
  }
  std::vector<AudioPacket> drain() {
    std::vector<AudioPacket> out;
    while (auto p = packets.try_recv()) out.push_back(std::move(*p));
    return out;
  }
  std::shared_ptr<CaptureControls> controls = std::make_shared<CaptureControls>();
  std::shared_ptr<Playback> playback = std::make_shared<Playback>();
  platform::runtime::Receiver<AudioPacket> packets;
  std::unique_ptr<Capture> capture;
};

TEST(CaptureTest, AStereoMicrophoneAt44100GivesFiftyFramesASecond) {
  Rig rig(2, 44100);
  // One second and 100 spare frames: 44200 x 48000 / 44100 is about 48108 samples, which is 50
  // whole frames of 960 and a rest too short for a 51st.
  auto tone = sine(440, 0.3, 44100 + 100, 2, 44100);
  // In device-sized blocks: the resampler carries over between them.
  for (std::size_t at = 0; at < tone.size(); at += 2 * 441)
    rig.capture->process(std::span(tone).subspan(at, std::min<std::size_t>(2 * 441, tone.size() - at)));
  auto packets = rig.drain();
  ASSERT_EQ(packets.size(), 50u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].sequence, i + 1);
    EXPECT_LE(packets[i].payload.size(), opus::kMaxPacket);
  }
  // What was sent is the tone: decoded, its level is the tone's.
  auto decoder = *opus::Decoder::create();
  std::vector<float> heard;
  std::vector<std::int16_t> frame(kFrameSamples);
  for (const auto& p : packets) {
    auto n = *decoder.decode(p.payload, frame);
    for (std::size_t i = 0; i < n; ++i) heard.push_back(frame[i] / 32767.0f);
  }
  // The first 100 ms are left out while the codec settles. A sine of amplitude 0.3 has a level of
  // 0.3 / sqrt(2), about 0.212.
  EXPECT_NEAR(quor::testing::audio::rms(std::span(heard).subspan(4800)), 0.3 / std::sqrt(2.0), 0.02);
}

TEST(CaptureTest, MutedFramesUseNoSequenceNumberAndAFullQueueLosesOne) {
  Rig rig;
  // Three muted frames, 65 sent without a drain and one more make 69. The queue holds 64, so the
  // 65th takes its number but is dropped, and the frame after the drain carries 66.
  auto tone = sine(440, 0.3, kFrameSamples * 69, 1, 48000);
  auto frames = [&](std::size_t first, std::size_t count) {
    rig.capture->process(std::span(tone).subspan(first * kFrameSamples, count * kFrameSamples));
  };
  rig.playback->set_capture_enabled(false);
  frames(0, 3);
  EXPECT_TRUE(rig.drain().empty());
  rig.playback->set_capture_enabled(true);
  frames(3, 65);
  auto packets = rig.drain();
  ASSERT_EQ(packets.size(), 64u);
  EXPECT_EQ(packets.front().sequence, 1u);
  EXPECT_EQ(packets.back().sequence, 64u);
  frames(68, 1);
  packets = rig.drain();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.front().sequence, 66u);  // 65 was lost to the full queue
  EXPECT_TRUE(rig.playback->self_speaking());
}

TEST(CaptureTest, TheLinkWatchesBitrateTakesEffectOnTheNextSentFrame) {
  Rig rig;
  auto tone = sine(440, 0.3, kFrameSamples * 61, 1, 48000);
  rig.controls->bitrate = 12000;
  rig.capture->process(std::span(tone).first(kFrameSamples * 31));
  auto low = rig.drain();
  rig.controls->bitrate = 40000;
  rig.capture->process(std::span(tone).subspan(kFrameSamples * 31, kFrameSamples * 30));
  auto high = rig.drain();
  auto bytes = [](const std::vector<AudioPacket>& ps) {
    std::size_t n = 0;
    // The first five packets of each run are skipped, as the encoder may need some frames to reach
    // its rate. That leaves 26 packets at 12 kbit/s against 25 at 40 kbit/s, nominally about 3.2
    // times the bytes, so a factor of 2 has room.
    for (std::size_t i = 5; i < ps.size(); ++i) n += ps[i].payload.size();
    return n;
  };
  EXPECT_GT(bytes(high), bytes(low) * 2);
}

// Speech through the automatic gate at the default sensitivity: spoken
// frames go out, the gate closes 15 frames after the speech, and a steady
// noise afterwards keeps it shut once the floor has found the noise.
TEST(CaptureTest, TheGatePassesSpeechAndStaysShutInSteadyNoise) {
  if (!quor::testing::audio::speech_tools_present()) GTEST_SKIP() << "espeak-ng or sox is missing";
  quor::testing::TempDir dir;
  auto spoken = quor::testing::audio::speech("Can you hear me? The voice gate should let this through.", dir.path());
  ASSERT_TRUE(spoken) << spoken.error().message();
  Rig rig;
  rig.controls->vad_auto = true;
  rig.controls->vad_sensitivity = 0.5f;
  // A quiet room first, so the floor is the room's.
  std::vector<float> signal;
  std::uint32_t seed = 1;
  auto noise = [&](float level) {
    // A fixed seed and unsigned wrap-around give the same noise in every run. The top 24 bits fit
    // a float exactly and are scaled to the range from -1 up to, but not including, 1.
    seed = seed * 1664525u + 1013904223u;
    return level * (static_cast<float>(seed >> 8) / float(1 << 24) * 2 - 1);
  };
  for (std::size_t i = 0; i < 48000 * 3; ++i) signal.push_back(noise(0.002f));
  std::size_t speech_from = signal.size();
  for (float x : spoken->samples) signal.push_back(x + noise(0.002f));
  std::size_t speech_to = signal.size();
  for (std::size_t i = 0; i < 48000 * 8; ++i) signal.push_back(noise(0.002f));

  std::vector<std::uint32_t> sent_frames;  // frame index of each packet
  std::size_t frame_index = 0;
  for (std::size_t at = 0; at + kFrameSamples <= signal.size(); at += kFrameSamples) {
    rig.capture->process(std::span(signal).subspan(at, kFrameSamples));
    for (auto& p : rig.drain()) {
      (void)p;
      sent_frames.push_back(static_cast<std::uint32_t>(frame_index));
    }
    ++frame_index;
  }
  // The quiet lead-in is 144000 samples, so speech starts exactly at frame 150; both bounds are
  // frame indexes, comparable with sent_frames.
  std::size_t first_speech = speech_from / kFrameSamples, last_speech = speech_to / kFrameSamples;
  std::size_t during = 0, after = 0, before = 0;
  for (auto f : sent_frames) {
    if (f < first_speech) ++before;
    else if (f <= last_speech + 15) ++during;
    else ++after;
  }
  EXPECT_LE(before, 20u);  // the first frames, before the floor settles
  EXPECT_GT(during, (last_speech - first_speech) / 2);
  EXPECT_EQ(after, 0u);
}

}  // namespace
}  // namespace quor::audio
