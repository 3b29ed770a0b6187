/*
 * Runs Render without a sound card: the tests hand it plain buffers shaped like a device's and
 * look at what it wrote. Sound reaches it through a shared Playback, to which talk gives a sine
 * encoded as Opus packets. So talk has to run before the fill, or there is nothing to hear.
 */
#include "src/audio/render.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/audio/opus.h"
#include "platform/audio/processor.h"
#include "src/audio/locked_processor.h"
#include "src/audio/playback.h"

namespace quor::audio {
namespace {

namespace opus = platform::audio::opus;

std::shared_ptr<LockedProcessor> processor() {
  return std::make_shared<LockedProcessor>(*platform::audio::Processor::create(true, false));
}

void talk(Playback& playback, std::uint32_t frames) {
  auto encoder = *opus::Encoder::create();
  std::vector<std::int16_t> frame(kFrameSamples);
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < kFrameSamples; ++i)
      frame[i] = static_cast<std::int16_t>(
          9000 * std::sin(2 * std::numbers::pi * 500 * double(f * kFrameSamples + i) / kSampleRate));
    // The buffer starts at the largest packet size and is cut to the length encode returns, so
    // receive_frame sees no padding bytes.
    std::vector<std::uint8_t> packet(opus::kMaxPacket);
    packet.resize(*encoder.encode(frame, packet));
    PeerId peer{};
    playback.receive_frame(peer, f + 1, packet);
  }
}

TEST(RenderTest, WithoutPeersTheSpeakersPlaySilence) {
  auto playback = std::make_shared<Playback>();
  Render render(playback, processor(), 2, 48000);
  // Filled with 0.5 beforehand, so the test passes only if Render writes the zeros itself.
  std::vector<float> buffer(2 * 1000, 0.5f);
  render.fill_f32(buffer);
  for (float x : buffer) ASSERT_EQ(x, 0.0f);
}

TEST(RenderTest, AStereo44100DeviceGetsTheSameSampleOnBothChannels) {
  auto playback = std::make_shared<Playback>();
  talk(*playback, 8);
  Render render(playback, processor(), 2, 44100);
  // 882 device frames are one 20 ms block; a trailing half frame stays as
  // the device left it.
  std::vector<float> buffer(2 * 882 + 1, 0.25f);
  render.fill_f32(buffer);
  double sum = 0;
  for (std::size_t f = 0; f < 882; ++f) {
    ASSERT_EQ(buffer[2 * f], buffer[2 * f + 1]) << f;
    sum += buffer[2 * f] * buffer[2 * f];
  }
  // A sine of peak 9000 is about 0.19 RMS (9000 / 32768 / 1.414), so 0.05 tells it from silence
  // without pinning the exact level.
  EXPECT_GT(std::sqrt(sum / 882), 0.05);
  EXPECT_EQ(buffer.back(), 0.25f);

  std::vector<std::int16_t> pcm(2 * 441, 1);
  Render render16(playback, processor(), 2, 44100);
  render16.fill_i16(pcm);
  for (std::size_t f = 0; f < 441; ++f) ASSERT_EQ(pcm[2 * f], pcm[2 * f + 1]);
}

}  // namespace
}  // namespace quor::audio
