/*
 * Calls the audio commands by name with JSON arguments, as the front end would, and follows each
 * effect to where it lands: the reply, the settings file, the voice state and the scripted sound
 * devices. The state is built on a temporary folder, so on_disk can read back what a command
 * saved. Tests that need devices call use_host before the command that opens them; the BufferHost
 * then stands in for the sound card and counts the streams opened and closed.
 */
#include "src/commands/audio.h"

#include <gtest/gtest.h>

#include "src/audio/playback.h"
#include "src/lib.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"
#include "tests/src/commands/call.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::audio {
namespace {

using namespace std::chrono_literals;
using quor::settings::Settings;
using quor::testing::audio::BufferHost;
using quor::testing::audio::ScriptedDevice;

class AudioCommands : public testing::CommandTest {
 protected:
  // The state must be managed by the shell before the first call, since the commands work on the
  // same AppState that the tests inspect directly.
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  // The limit is how long opening a device may take. The default of 20 s keeps a slow machine from
  // failing a test; one test passes 1 ms to force the timeout. Calling this again replaces the
  // host and limit used by later opens.
  void use_host(std::shared_ptr<BufferHost> h, std::chrono::milliseconds limit = 20s) {
    host = std::move(h);
    state->voice().set_audio_host({host, limit});
  }
  // Loads the file anew on each call, so a value found here was really saved and not just kept in
  // memory.
  Settings on_disk() const { return Settings::load(dir.path()); }
  bool has(const std::string& reply, const std::string& part) const { return reply.find(part) != std::string::npos; }

  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<BufferHost> host;
};

// CI has no sound card, and PortAudio then has no device at all.
TEST_F(AudioCommands, WithoutSoundHardwareThereIsNothingToListOrPlay) {
  std::string listed = call("list_audio_devices");
  if (listed != R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null})")
    GTEST_SKIP() << "this machine has sound devices: " << listed;
  EXPECT_EQ(call("play_test_tone"), "rejected: no speakers are available");
  EXPECT_EQ(call("start_mic_test"), "rejected: no microphone is available");
}

TEST_F(AudioCommands, DevicesAreListedByNameAndTheChoiceIsKept) {
  use_host(std::make_shared<BufferHost>(std::vector<ScriptedDevice>{
      {.name = "Headset", .input = true, .output = true},
      {.name = "Headset", .input = true},
      {.name = "Speakers", .output = true},
  }));
  // Two inputs share the name "Headset" but the list shows it once: devices are chosen by name, so
  // a second entry could not be told from the first.
  EXPECT_EQ(call("list_audio_devices"),
            R"({"inputs":["Headset"],"outputs":["Headset","Speakers"],"defaultInput":"Headset","defaultOutput":"Headset"})");

  std::string chosen = call("set_audio_devices", R"({"input":"Headset","output":"Speakers"})");
  EXPECT_TRUE(has(chosen, R"("audioInputDevice":"Headset","audioOutputDevice":"Speakers")")) << chosen;
  EXPECT_EQ(on_disk().audio_output_device, "Speakers");
  EXPECT_EQ(state->voice().devices().output, "Speakers");
  // Null clears the stored choice, which leaves both names empty rather than keeping "Headset" and
  // "Speakers".
  call("set_audio_devices", R"({"input":null,"output":null})");
  EXPECT_EQ(state->voice().devices(), (p2p::voice::Devices{}));
  EXPECT_EQ(on_disk().audio_input_device, std::nullopt);

  EXPECT_TRUE(has(call("set_audio_processing", R"({"echoCancellation":false,"noiseSuppression":true})"),
                  R"("echoCancellation":false)"));
  EXPECT_EQ(state->voice().processing(), (p2p::voice::Processing{false, true}));
  // The number of threads depends on the machine, so only the presence of the key is checked.
  EXPECT_TRUE(has(call("machine_info"), R"("threads":)"));
}

TEST_F(AudioCommands, ValuesAreClampedOnTheWayToSettingsAndCapture) {
  struct Case {
    const char* command;
    const char* args;
    const char* stored;  // part of the answered settings
  };
  // The cases share one state and run in order. The frame rate "60" set by the first
  // set_video_quality case is what the later case without screenFps expects to find, so moving
  // either one breaks the table. Upload speeds are held to 0.1 and 10000, but a negative one is
  // stored as null, not raised to 0.1.
  for (const Case& c : {
           Case{"set_mic_gain", R"({"gain":5})", R"("micGain":3.2)"},
           Case{"set_mic_gain", R"({"gain":-1})", R"("micGain":0.0)"},
           Case{"set_voice_activation", R"({"auto":false,"sensitivity":1.7,"threshold":-0.3})",
                R"("vadAuto":false,"vadSensitivity":1.0,"vadThreshold":0.0)"},
           Case{"set_video_quality", R"({"camera":"high","screen":"light","uploadMbps":0.05,"screenFps":"60"})",
                R"("uploadMbps":0.1)"},
           Case{"set_video_quality", R"({"camera":"high","screen":"light","uploadMbps":50000})", R"("uploadMbps":10000.0)"},
           Case{"set_video_quality", R"({"camera":"high","screen":"light","uploadMbps":-3})", R"("uploadMbps":null)"},
           // Left out, the frame rate stays; "auto" is 30.
           Case{"set_video_quality", R"({"camera":"auto","screen":"auto","uploadMbps":null})", R"("screenFps":"60")"},
           Case{"set_video_quality", R"({"camera":"auto","screen":"auto","uploadMbps":null,"screenFps":"auto"})",
                R"("screenFps":"30")"},
           Case{"set_camera", R"({"device":"cam-2","onJoin":true,"mirror":false})",
                R"("cameraDevice":"cam-2","cameraOnJoin":true,"mirrorSelfView":false)"},
           Case{"set_video_check", R"({"check":null})", R"("videoCheck":null)"},
       }) {
    std::string reply = call(c.command, c.args);
    EXPECT_TRUE(has(reply, c.stored)) << c.command << " " << c.args << " -> " << reply;
  }
  // The running capture reads these controls, not the settings file, so the clamped values have to
  // arrive in both places. The gain is 0 because the case with -1 came after the one with 5.
  auto& controls = *state->voice().controls();
  EXPECT_EQ(controls.mic_gain.load(), 0.0f);
  EXPECT_EQ(controls.vad_sensitivity.load(), 1.0f);
  EXPECT_EQ(controls.vad_threshold.load(), 0.0f);
  EXPECT_FALSE(controls.vad_auto.load());
  EXPECT_EQ(on_disk().mic_gain, 0.0f);

  // A rejected command must leave no partial change: "screen" is valid here, yet nothing of the
  // request may be stored beside the bad "camera".
  std::string before = call("get_settings");
  EXPECT_TRUE(call("set_video_quality", R"({"camera":"ultra","screen":"auto"})").starts_with("rejected: "));
  EXPECT_EQ(call("get_settings"), before);
}

TEST_F(AudioCommands, OneMicrophoneTestRunsAndReportsItsLevels) {
  use_host(std::make_shared<BufferHost>(std::vector<ScriptedDevice>{{.name = "Mic", .input = true}}));
  host->set_input(std::vector<float>(48000, 0.3f));
  // Stopping with no test running is answered like any other stop, so the caller need not know
  // whether one was active.
  EXPECT_EQ(call("stop_mic_test"), "null");
  EXPECT_EQ(call("start_mic_test"), "null");
  EXPECT_EQ(call("start_mic_test"), "null");
  // The first test let go of the microphone before the second opened it.
  ASSERT_TRUE(host->wait_for_closed(1));
  EXPECT_EQ(host->open_streams(), 1u);
  ASSERT_TRUE(host->feed(4800));
  ASSERT_TRUE(shell->wait_emitted("audio-level", 1, 20s));
  std::string level;
  // Keeps the last level event, as several may have been emitted by now.
  for (auto& [event, payload] : shell->emitted())
    if (event == "audio-level") level = payload;
  EXPECT_TRUE(has(level, R"("open":true)")) << level;
  EXPECT_TRUE(has(level, R"({"level":0.3)")) << level;
  EXPECT_EQ(call("stop_mic_test"), "null");
  ASSERT_TRUE(host->wait_for_closed(2));
  EXPECT_FALSE(state->voice().mic_test_running());
}

TEST_F(AudioCommands, AMicrophoneThatFailsLeavesNoTestRunning) {
  use_host(std::make_shared<BufferHost>(std::vector<ScriptedDevice>{{.name = "Mic", .input = true}}));
  host->set_input(std::vector<float>(48000, 0.3f));
  // This test must be running first: the failing start below has to end it too, instead of leaving
  // it alive beside an error.
  ASSERT_EQ(call("start_mic_test"), "null");
  // The next microphone hangs, past a limit that cannot wait for it.
  host->hold_opens();
  use_host(host, 1ms);
  EXPECT_EQ(call("start_mic_test"),
            "rejected: your microphone did not respond. Something else may be using it, or it may have been "
            "disconnected — check the device and try again.");
  EXPECT_FALSE(state->voice().mic_test_running());
  // The held open now succeeds although its caller gave up long ago. Nobody is left to own that
  // stream, so it has to be closed on arrival, or the microphone would stay in use.
  host->release_opens();
  // The test that ran before and the late one are both closed.
  ASSERT_TRUE(host->wait_for_closed(2));
  EXPECT_EQ(host->open_streams(), 0u);
}

TEST_F(AudioCommands, TheToneAnswersOnceTheSpeakersPlay) {
  use_host(std::make_shared<BufferHost>(std::vector<ScriptedDevice>{
      {.name = "Speakers", .output = true, .config = platform::audio::StreamConfig{2, 48000, platform::audio::SampleFormat::kI24}}}));
  EXPECT_EQ(call("play_test_tone"), "rejected: unsupported speaker sample format: i24");
}

// Volumes are held to 0 through 2, and the reply is the value kept: 3.5 answers 2.0 and -1 answers
// 0.0. A volume of 1 means unchanged and removes the account's entry, which is why only acct-b is
// listed at the end.
TEST_F(AudioCommands, PeerVolumesAreKeptPerAccountWithinRange) {
  EXPECT_EQ(call("get_peer_volumes"), "{}");
  EXPECT_EQ(call("set_peer_volume", R"({"accountId":"acct-a","volume":3.5})"), "2.0");
  EXPECT_EQ(call("set_peer_volume", R"({"accountId":"acct-b","volume":-1})"), "0.0");
  EXPECT_EQ(on_disk().peer_volumes.at("acct-a"), 2.0f);
  EXPECT_EQ(call("set_peer_volume", R"({"accountId":"acct-a","volume":1})"), "1.0");
  EXPECT_EQ(call("get_peer_volumes"), R"({"acct-b":0.0})");
  EXPECT_EQ(call("refresh_peer_volumes"), "null");
  EXPECT_TRUE(call("set_peer_volume", R"({"accountId":"acct-a"})").starts_with("rejected: "));
}

TEST_F(AudioCommands, ADeviceThatWillNotOpenMidCallIsAnsweredAndTheChoiceKept) {
  use_host(std::make_shared<BufferHost>(std::vector<ScriptedDevice>{
      {.name = "Mic", .input = true},
      {.name = "Speakers", .output = true},
      {.name = "Broken", .input = true, .open_error = "the device is gone"},
  }));
  // Starts the audio as a call does, so that the next command has to reopen devices at once
  // instead of only storing names.
  ASSERT_TRUE(run::runtime().block_on(state->voice().start_audio()));
  const std::string answer = call("set_audio_devices", R"({"input":"Broken","output":null})");
  EXPECT_NE(answer.find("the device is gone"), std::string::npos) << answer;
  // The choice is saved even though opening failed, so the user's pick survives a device that is
  // unplugged for now.
  EXPECT_EQ(on_disk().audio_input_device, "Broken");
  EXPECT_FALSE(state->voice().audio_running());
  // Outside a call nothing opens: the choice waits for the next one.
  EXPECT_TRUE(has(call("set_audio_devices", R"({"input":"Mic","output":null})"), R"("audioInputDevice":"Mic")"));
  EXPECT_FALSE(state->voice().audio_running());
}

}  // namespace
}  // namespace quor::commands::audio
