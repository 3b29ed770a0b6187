/*
 * Connects the page's audio and video commands to the settings and the voice service. A command
 * that changes a setting reads all its arguments first, saves through the app state, passes the
 * change to the voice service where that uses it, and answers with the saved settings. Work that
 * opens or lists devices runs on the blocking pool, so that the coroutine is suspended and not a
 * worker blocked. The microphone test also leaves a task behind that turns its reports into
 * events.
 */
#include "src/commands/audio.h"

#include "formats/json/record.h"
#include "formats/replies.h"
#include "formats/setting_values.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/shell/shell.h"
#include "src/audio/devices.h"
#include "src/audio/mic_test.h"
#include "src/audio/tone.h"
#include "src/events.h"
#include "src/machine.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"

namespace quor::commands::audio {
namespace {

using platform::runtime::Task;
using quor::settings::Settings;
namespace au = quor::audio;

constexpr std::size_t kLevelQueue = 8;

Reply settings_reply(const Settings& saved) { return quor::settings::encode_compact(saved); }

// Forwards the microphone test's reports until the test's stream closes.
Task<void> forward_levels(std::shared_ptr<platform::shell::Shell> shell,
                          platform::runtime::Receiver<au::MicLevel> levels) {
  for (;;) {
    auto level = co_await levels.recv();
    if (!level) break;
    events::emit_audio_level(*shell, level->level, level->peak, level->threshold, level->open);
  }
}

// The running test is stopped, the new one is opened on the blocking pool, the voice service takes
// it over, and only then does the forwarding task start. If opening fails, the function returns
// before the last two steps, so no forwarder is left over and the old test stays stopped.
CommandTask start_mic_test(Call& c) {
  auto state = QUOR_CO_TRY(app_state(c));
  auto& voice = state->voice();
  // The old test lets go of the microphone before the new one opens it.
  voice.stop_mic_test();
  auto [reports, levels] = platform::runtime::channel<au::MicLevel>(kLevelQueue);
  // The callable owns its host, device name, sender and controls, so it needs nothing from this
  // coroutine while it runs on another thread. It is mutable because it moves the sender on, and
  // so can run only once.
  auto open = [host = voice.audio_host(), input = state->settings().audio_input_device, reports = std::move(reports),
               controls = voice.controls()]() mutable {
    return au::MicTest::start(host, std::move(input), std::move(reports), std::move(controls));
  };
  auto started = co_await on_blocking_pool(std::move(open));
  if (!started) co_return fail("the microphone thread panicked: " + started.error().message());
  // There are two layers of failure: the check above is for the pool's run of the callable, this
  // one for the test itself, such as a microphone that does not open.
  if (!*started) co_return fail(std::move(*started).error());
  voice.put_mic_test(std::move(**started));
  const auto executor = co_await platform::runtime::current_executor();
  // The forwarder outlives this call, so it gets shared ownership of the shell instead of a
  // reference to the call.
  platform::runtime::spawn(executor, forward_levels(c.shell.shared_from_this(), std::move(levels)));
  co_return std::string("null");
}

// The reply comes once the tone has started or failed to, not when it has ended, because the
// function called on the pool returns at that point.
CommandTask play_test_tone(Call& c) {
  auto state = QUOR_CO_TRY(app_state(c));
  // Host and device name are copied out here, so the pool thread never reads the app state.
  auto play = [host = state->voice().audio_host(), output = state->settings().audio_output_device] {
    return au::play_test_tone(host, output);
  };
  auto played = co_await on_blocking_pool(std::move(play));
  if (!played) co_return fail("the tone thread panicked: " + played.error().message());
  co_return null_reply(*played);
}

CommandTask list_audio_devices(Call& c) {
  auto state = QUOR_CO_TRY(app_state(c));
  // Enumerating can take the device layer a while: off the run time's workers.
  auto list = [host = state->voice().audio_host().host] { return au::list_devices(*host); };
  auto listed = co_await on_blocking_pool(std::move(list));
  if (!listed) co_return fail(std::move(listed).error());
  co_return au::encode_device_list(*listed);
}

}  // namespace

void register_commands(Handlers& h) {
  h.add("list_audio_devices", list_audio_devices);
  h.add("machine_info", [](Call&) -> CommandTask { co_return formats::json::write(machine::info()); });
  h.add("play_test_tone", play_test_tone);
  h.add("start_mic_test", start_mic_test);
  h.add("stop_mic_test", [](Call& c) -> CommandTask {
    QUOR_CO_TRY(app_state(c))->voice().stop_mic_test();
    co_return std::string("null");
  });
  // Devices and processing switches are fixed for an engine's life: the
  // voice service reads the remembered ones at its next audio start.
  h.add("set_audio_devices", [](Call& c) -> CommandTask {
    // An absent or null name reads as empty and is saved like that; it does not mean that the
    // earlier choice is kept.
    auto input = QUOR_CO_TRY(c.args.optional<std::string>("input"));
    auto output = QUOR_CO_TRY(c.args.optional<std::string>("output"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_audio_devices(input, output));
    // The names are moved away here, so this has to come after the save, which still needs them.
    state->voice().remember_devices(std::move(input), std::move(output));
    // A call's audio opens again on the new devices; a device that will not
    // open is answered, the choice stays saved.
    auto reopened = co_await state->voice().restart_audio();
    if (!reopened) co_return fail(std::move(reopened).error());
    co_return settings_reply(saved);
  });
  // Both switches are required, so one call always sets the pair. They are saved and remembered
  // before the restart, which is what brings them into a running call; if it fails, the error is
  // answered but the saved switches remain.
  h.add("set_audio_processing", [](Call& c) -> CommandTask {
    bool echo = QUOR_CO_TRY(c.args.get<bool>("echoCancellation"));
    bool noise = QUOR_CO_TRY(c.args.get<bool>("noiseSuppression"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_audio_processing(echo, noise));
    state->voice().remember_processing(echo, noise);
    auto reopened = co_await state->voice().restart_audio();
    if (!reopened) co_return fail(std::move(reopened).error());
    co_return settings_reply(saved);
  });
  h.add("set_mic_gain", [](Call& c) -> CommandTask {
    float gain = QUOR_CO_TRY(c.args.get<float>("gain"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_mic_gain(gain));
    // The value comes from the saved settings and not from the argument, so a running capture
    // follows what was stored. It is written straight into the shared controls, without a restart.
    state->voice().controls()->mic_gain.store(quor::settings::clamp_mic_gain(saved.mic_gain));
    co_return settings_reply(saved);
  });
  h.add("set_voice_activation", [](Call& c) -> CommandTask {
    bool automatic = QUOR_CO_TRY(c.args.get<bool>("auto"));
    float sensitivity = QUOR_CO_TRY(c.args.get<float>("sensitivity"));
    float threshold = QUOR_CO_TRY(c.args.get<float>("threshold"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_voice_activation(automatic, sensitivity, threshold));
    auto& controls = *state->voice().controls();
    // The three controls are stored one by one, so a running capture may see them change
    // separately. The mode goes last, when the sensitivity and the threshold it chooses between
    // are already in place.
    controls.vad_sensitivity.store(quor::settings::clamp_vad_sensitivity(saved.vad_sensitivity));
    controls.vad_threshold.store(quor::settings::clamp_vad_threshold(saved.vad_threshold));
    controls.vad_auto.store(saved.vad_auto);
    co_return settings_reply(saved);
  });
  h.add("set_camera", [](Call& c) -> CommandTask {
    auto device = QUOR_CO_TRY(c.args.optional<std::string>("device"));
    bool on_join = QUOR_CO_TRY(c.args.get<bool>("onJoin"));
    bool mirror = QUOR_CO_TRY(c.args.get<bool>("mirror"));
    // The inner try yields the app state and the outer one the saved settings; a failure of either
    // ends the command with its error. The voice service is not involved.
    co_return settings_reply(QUOR_CO_TRY(QUOR_CO_TRY(app_state(c))->set_camera(std::move(device), on_join, mirror)));
  });
  h.add("set_video_quality", [](Call& c) -> CommandTask {
    auto camera = QUOR_CO_TRY(c.args.get<quor::settings::VideoQuality>("camera"));
    auto screen = QUOR_CO_TRY(c.args.get<quor::settings::VideoQuality>("screen"));
    auto upload = QUOR_CO_TRY(c.args.optional<float>("uploadMbps"));
    auto fps = QUOR_CO_TRY(c.args.optional<quor::settings::ScreenFps>("screenFps"));
    co_return settings_reply(QUOR_CO_TRY(QUOR_CO_TRY(app_state(c))->set_video_quality(camera, screen, upload, fps)));
  });
  h.add("set_video_check", [](Call& c) -> CommandTask {
    // Without a check, an empty value goes to the state, and the call still saves and answers.
    auto check = QUOR_CO_TRY(c.args.optional<quor::settings::VideoCheck>("check"));
    co_return settings_reply(QUOR_CO_TRY(QUOR_CO_TRY(app_state(c))->set_video_check(std::move(check))));
  });
}

}  // namespace quor::commands::audio
