/*
 * Checks the Opus encoder and decoder on generated tones, on input they must refuse, and on
 * synthesized speech measured against the opus-tools programs. Samples go from 16-bit frames to
 * packets and back, one 20 ms frame per packet. Both ends carry state from frame to frame, so a
 * signal has to pass through a single encoder and decoder pair in order.
 */
#include "platform/audio/opus.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio/measure.h"
#include "tests/support/audio/speech.h"
#include "tests/support/audio/wav.h"
#include "tests/support/state/temp_dir.h"

namespace quor::platform::audio::opus {
namespace {

using quor::testing::audio::rms;

// The offset is the position of the frame's first sample in the whole tone, so consecutive frames
// join without a phase jump. Amplitude is a fraction of full scale and must stay within 1 to fit
// 16 bits: 0.3 peaks at about 9830.
std::vector<std::int16_t> sine_frame(double hz, double amplitude, std::size_t offset) {
  std::vector<std::int16_t> frame(kFrameSamples);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::int16_t>(amplitude * 32767 *
                                         std::sin(2 * std::numbers::pi * hz * double(offset + i) / kSampleRate));
  return frame;
}

// Our encoder and decoder over a whole signal, 20 ms at a time.
std::vector<float> round_trip(const std::vector<float>& signal, std::uint32_t bitrate, std::size_t* largest) {
  auto encoder = Encoder::create();
  auto decoder = Decoder::create();
  EXPECT_TRUE(encoder && decoder);
  EXPECT_TRUE(encoder->set_bitrate(bitrate));
  std::vector<float> out;
  std::vector<std::uint8_t> packet(kMaxPacket);
  std::vector<std::int16_t> frame(kFrameSamples), decoded(kFrameSamples);
  // Only full frames are encoded. A shorter tail is dropped, so the output can be shorter than the
  // signal, and it is empty for a signal under one frame.
  for (std::size_t at = 0; at + kFrameSamples <= signal.size(); at += kFrameSamples) {
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame[i] = static_cast<std::int16_t>(signal[at + i] * 32767);
    auto n = encoder->encode(frame, packet);
    EXPECT_TRUE(n);
    // EXPECT_TRUE records a failure but carries on, and gtest's ASSERT macros cannot be used in a
    // function that returns a value, so the loop has to stop itself before *n is read.
    if (!n) break;
    *largest = std::max(*largest, *n);
    // The buffer is reused at full size; past the first *n bytes it may still hold an earlier
    // packet.
    auto got = decoder->decode(std::span(packet.data(), *n), decoded);
    EXPECT_TRUE(got);
    if (!got) break;
    for (std::size_t i = 0; i < *got; ++i) out.push_back(decoded[i] / 32767.0f);
  }
  return out;
}

TEST(OpusTest, FramesRoundTripAndALostPacketIsConcealed) {
  auto encoder = Encoder::create();
  auto decoder = Decoder::create();
  ASSERT_TRUE(encoder && decoder);
  ASSERT_TRUE(encoder->set_bitrate(32000));
  ASSERT_TRUE(encoder->set_packet_loss_percent(10));
  std::vector<std::uint8_t> packet(kMaxPacket);
  std::vector<std::int16_t> out(kFrameSamples);
  for (std::size_t f = 0; f < 10; ++f) {
    auto n = encoder->encode(sine_frame(440, 0.3, f * kFrameSamples), packet);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_GT(*n, 0u);
    EXPECT_LE(*n, kMaxPacket);
    auto got = decoder->decode(std::span(packet.data(), *n), out);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kFrameSamples);
  }
  // A lost packet still gives a frame, continuing the tone.
  auto concealed = decoder->decode({}, out);
  ASSERT_TRUE(concealed);
  EXPECT_EQ(*concealed, kFrameSamples);
  // The level is in 16-bit units. The tone's own RMS is about 9830 / 1.414 = 6950, so 1000 allows
  // for fading but not for silence.
  EXPECT_GT(rms(std::vector<float>(out.begin(), out.end())), 1000.0);
}

TEST(OpusTest, WrongSizesAndGarbageAreErrors) {
  auto encoder = Encoder::create();
  auto decoder = Decoder::create();
  ASSERT_TRUE(encoder && decoder);
  std::vector<std::uint8_t> packet(kMaxPacket);
  std::vector<std::int16_t> half(480), out(kFrameSamples);
  EXPECT_FALSE(encoder->encode(half, packet));
  // A 120 ms packet (code 0 with the longest configuration) does not fit a
  // 20 ms buffer.
  std::vector<std::uint8_t> long_frame = {0xF8 | 0x03, 0x03, 0, 0, 0};
  // The low two bits of the first byte are 3, so the second byte carries the frame count: three 20
  // ms frames, more than out can hold.
  EXPECT_FALSE(decoder->decode(long_frame, out));
}

// The same speech through libopus here and through the opus-tools pair at
// 32 kbit/s in 20 ms frames: the decoded level agrees within 1 dB, and ours
// keeps every packet within 1,024 bytes.
TEST(OpusTest, SpeechLevelMatchesOpusencAndOpusdec) {
  if (!quor::testing::audio::speech_tools_present() ||
      std::system("command -v opusenc >/dev/null 2>&1 && command -v opusdec >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "espeak-ng, sox, opusenc or opusdec is missing";
  quor::testing::TempDir dir;
  auto spoken = quor::testing::audio::speech("Testing the voice codec, one two three four five.", dir.path());
  ASSERT_TRUE(spoken) << spoken.error().message();
  // round_trip only ever raises this value, so it has to start at zero.
  std::size_t largest = 0;
  auto ours = round_trip(spoken->samples, 32000, &largest);
  EXPECT_LE(largest, kMaxPacket);

  auto opus_file = dir.path() / "speech.opus";
  auto decoded_file = dir.path() / "decoded.wav";
  std::string tools = "opusenc --quiet --bitrate 32 --framesize 20 '" + (dir.path() / "speech.wav").string() + "' '" +
                      opus_file.string() + "' && opusdec --quiet --rate 48000 '" + opus_file.string() + "' '" +
                      decoded_file.string() + "'";
  // The two commands are joined by &&, so this one status covers both encoding and decoding.
  ASSERT_EQ(std::system(tools.c_str()), 0);
  auto theirs = quor::testing::audio::read_wav(decoded_file);
  ASSERT_TRUE(theirs) << theirs.error().message();

  // RMS over the whole signal needs no sample alignment, so codec delay and the dropped tail
  // hardly matter. A difference of 1 dB is about 12% in amplitude.
  double ours_db = 20 * std::log10(rms(ours));
  double theirs_db = 20 * std::log10(rms(theirs->samples));
  EXPECT_NEAR(ours_db, theirs_db, 1.0);
  // Comparing with the source as well catches a level shift that both codecs might share.
  EXPECT_NEAR(ours_db, 20 * std::log10(rms(spoken->samples)), 1.0);
}

}  // namespace
}  // namespace quor::platform::audio::opus
