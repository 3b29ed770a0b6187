/*
 * Runs the audio engine against a scripted host instead of real devices and checks packets,
 * speaker output, error texts and the order of closing. A test lists its devices, starts the
 * engine with a time limit, then feeds the microphone or plays the speakers by hand. Assigning a
 * failure to the engine's result destroys the engine, which is how a test stops the audio. The
 * last tests need no engine: they ask the host directly which device a name selects and what a
 * device list contains.
 */
#include "src/audio/engine.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/audio/opus.h"
#include "src/audio/devices.h"
#include "src/audio/playback.h"
#include "tests/support/audio/buffer_host.h"

namespace quor::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using quor::testing::audio::BufferHost;
using quor::testing::audio::ScriptedDevice;

constexpr char kNoAnswer[] =
    "your microphone or speakers did not respond. Something else may be using it, or it may have been disconnected "
    "— check the device and try again.";

ScriptedDevice mic(StreamConfig config = {}) { return {.name = "Mic", .input = true, .config = config}; }
ScriptedDevice speakers(StreamConfig config = {}) { return {.name = "Speakers", .output = true, .config = config}; }

struct Started {
  Result<AudioEngine> engine;
  platform::runtime::Receiver<AudioPacket> packets;
};

// The limit of 20 s is far above what the scripted devices need, so only a test that holds them
// back passes a short one. The controls are not returned: the gate stays as set here.
Started start(const std::shared_ptr<BufferHost>& host, std::shared_ptr<Playback> playback,
              std::chrono::milliseconds limit = 20s, EngineOptions options = {}) {
  auto [tx, rx] = platform::runtime::channel<AudioPacket>(kPacketQueue);
  // An open gate: every frame is sent, whatever voice processing makes of
  // the test signal.
  auto controls = std::make_shared<CaptureControls>();
  controls->vad_auto = false;
  controls->vad_threshold = 0.0f;
  auto engine = AudioEngine::start({host, limit}, std::move(playback), std::move(tx), std::move(options), controls);
  return {std::move(engine), std::move(rx)};
}

TEST(AudioEngineTest, SpeechGoesOutAsPacketsAndPeersPlay) {
  // A 16-bit stereo microphone at 44.1 kHz and float speakers at 48 kHz.
  auto host = std::make_shared<BufferHost>(std::vector{mic({2, 44100, SampleFormat::kI16}), speakers()});
  std::vector<float> voice;
  for (int i = 0; i < 44100; ++i) {
    float x = 0.4f * std::sin(2 * std::numbers::pi_v<float> * 300 * i / 44100);
    voice.insert(voice.end(), {x, x});
  }
  host->set_input(voice);
  auto playback = std::make_shared<Playback>();
  auto started = start(host, playback);
  ASSERT_TRUE(started.engine) << started.engine.error().message();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(host->feed(441));
  std::vector<std::uint32_t> sequences;
  while (auto p = started.packets.try_recv()) sequences.push_back(p->sequence);
  ASSERT_FALSE(sequences.empty());
  EXPECT_EQ(sequences.front(), 1u);
  // The numbers start at 1, so as many packets as the last number means no gap: had one of five
  // been dropped in between, four packets would end at 5.
  EXPECT_EQ(sequences.size(), sequences.back());

  // A peer's frames reach the speakers.
  auto encoder = *platform::audio::opus::Encoder::create();
  std::vector<std::int16_t> frame(kFrameSamples);
  // Two waiting frames are needed before a peer is heard; four cover the three played below. The
  // phase runs on over f * 960 + i, so the frames join without a jump.
  for (std::uint32_t f = 0; f < 4; ++f) {
    for (std::size_t i = 0; i < kFrameSamples; ++i)
      frame[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 500 * double(f * 960 + i) / 48000));
    std::vector<std::uint8_t> packet(1024);
    packet.resize(*encoder.encode(frame, packet));
    playback->receive_frame(PeerId{}, f + 1, packet);
  }
  auto heard = host->play(960 * 3);
  ASSERT_TRUE(heard);
  // The sine peaks at 8000 / 32767, about 0.24, so 0.1 allows for codec loss but not for silence.
  EXPECT_GT(*std::max_element(heard->begin(), heard->end()), 0.1f);

  // Going closes the microphone, then the speakers; the packet queue closes.
  started.engine = fail("stopped");
  ASSERT_TRUE(host->wait_for_closed(2));
  EXPECT_EQ(host->closed(), (std::vector<std::string>{"input Mic", "output Speakers"}));
}

TEST(AudioEngineTest, OpeningFailuresAreTheUsersTextAndLeaveNothingOpen) {
  struct Case {
    const char* what;
    std::vector<ScriptedDevice> devices;
    std::string error;
  };
  ScriptedDevice refused_start = mic();
  refused_start.start_fails = true;
  ScriptedDevice broken = speakers();
  broken.open_error = "device busy";
  for (const Case& c : {
           Case{"no microphone", {speakers()}, "no microphone is available"},
           Case{"no speakers", {mic()}, "no speakers are available"},
           Case{"24-bit microphone", {mic({2, 48000, SampleFormat::kI24}), speakers()},
                "unsupported microphone sample format: i24"},
           Case{"32-bit integer speakers", {mic(), speakers({2, 48000, SampleFormat::kI32})},
                "unsupported speaker sample format: i32"},
           Case{"unreadable microphone format", {{.name = "Mic", .input = true, .config = Result<StreamConfig>(fail("x"))}, speakers()},
                "reading the microphone's format"},
           Case{"speakers that fail to open", {mic(), broken}, "device busy"},
           Case{"microphone that does not start", {refused_start, speakers()}, "starting the microphone"},
       }) {
    // A fresh host for each case, so open_streams counts only this case's streams. It must be 0
    // even if one device had opened before the other failed.
    auto host = std::make_shared<BufferHost>(c.devices);
    auto started = start(host, std::make_shared<Playback>());
    ASSERT_FALSE(started.engine) << c.what;
    EXPECT_EQ(started.engine.error().message(), c.error) << c.what;
    EXPECT_EQ(host->open_streams(), 0u) << c.what;
    // The packet queue's sender went with the failed opening.
    EXPECT_FALSE(started.packets.try_recv()) << c.what;
  }
}

TEST(AudioEngineTest, ADeviceThatOpensTooLateIsClosedAgainAtOnce) {
  auto host = std::make_shared<BufferHost>(std::vector{mic(), speakers()});
  // Opens hang until release_opens, so start can only return by its limit. They then complete with
  // nobody waiting for them, and both streams must still be closed; wait_for_closed(2) has to come
  // before the count is read.
  host->hold_opens();
  // The limit passes while the device hangs, however long that is.
  auto started = start(host, std::make_shared<Playback>(), 1ms);
  ASSERT_FALSE(started.engine);
  EXPECT_EQ(started.engine.error().message(), kNoAnswer);
  host->release_opens();
  ASSERT_TRUE(host->wait_for_closed(2));
  EXPECT_EQ(host->open_streams(), 0u);
}

TEST(AudioEngineTest, DevicesAreChosenByExactNameElseTheDefault) {
  BufferHost host({
      {.name = "USB Mic", .input = true, .configurations = std::size_t{2}},
      {.name = "USB Mic", .input = true, .configurations = std::size_t{4}},
      {.name = "Broken", .input = true, .configurations = Result<std::size_t>(fail("unreadable"))},
      {.name = "Empty", .input = true, .configurations = std::size_t{0}},
      {.name = "Twin", .input = true, .configurations = std::size_t{3}},
      {.name = "Twin", .input = true, .configurations = std::size_t{3}},
      {.name = "Built-in", .input = true},
  });
  host.set_default(Direction::kInput, "Built-in");
  struct Case {
    std::optional<std::string> name;
    int index;
  };
  // The index is the position in the list above. Of the two called USB Mic, the one with 4
  // configurations wins over the one with 2; the equal Twins give the first, 4. Broken, Empty and
  // the name in lower case select nothing and end at the default, 6.
  for (Case c : {Case{"USB Mic", 1}, Case{"Twin", 4}, Case{"Broken", 6}, Case{"Empty", 6}, Case{"usb mic", 6},
                 Case{std::nullopt, 6}}) {
    auto device = choose_input(host, c.name);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->index, c.index) << c.name.value_or("(default)");
  }
  auto list = list_devices(host);
  // A name shared by two devices is listed once, and devices whose configurations are unreadable
  // or zero are left out.
  EXPECT_EQ(list.inputs, (std::vector<std::string>{"USB Mic", "Twin", "Built-in"}));
  EXPECT_EQ(list.default_output, std::nullopt);
  EXPECT_EQ(encode_device_list(list),
            R"({"inputs":["USB Mic","Twin","Built-in"],"outputs":[],"defaultInput":"Built-in","defaultOutput":null})");
  // Without a default an unknown name is an error; none of the other microphones is taken instead.
  host.set_default(Direction::kInput, std::nullopt);
  EXPECT_EQ(choose_input(host, "nothing like it").error().message(), "no microphone is available");
}

TEST(AudioEngineTest, AFailedListOfOneDirectionLeavesTheOther) {
  BufferHost host({mic(), speakers()});
  host.fail_listing(Direction::kOutput);
  auto list = list_devices(host);
  EXPECT_EQ(list.inputs, std::vector<std::string>{"Mic"});
  EXPECT_TRUE(list.outputs.empty());
  // The default is still found although listing its direction failed.
  EXPECT_EQ(list.default_output, "Speakers");
}

}  // namespace
}  // namespace quor::audio
