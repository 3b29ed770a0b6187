// The settings setters and readers of the application state.
#include <mutex>

#include "src/p2p/state/state.h"
#include "src/text.h"

namespace quor::p2p::state {

using settings::Settings;

// The setters below all go through here: the change, the copy of the whole record and its version
// number are made under one exclusive lock, and the copy is saved after that lock is released, so
// readers do not wait for the file. `change` has run by the time this returns, which is why the
// setters' lambdas may capture arguments by reference. It must not call a settings method of
// AppState, because settings_mutex_ is not recursive.
template <class Change>
Result<Settings> AppState::change_settings(Change&& change) {
  Settings copy;
  std::uint64_t version;
  {
    std::unique_lock lock(settings_mutex_);
    change(settings_);
    copy = settings_;
    // Counted in the same locked section as the copy, so a higher version holds the effect of each
    // lower one. The first change gets 1, above the initial saved version of 0, and is therefore
    // written.
    version = ++settings_version_;
  }
  QUOR_TRY(save_settings(copy, version));
  return copy;
}

// Saves may arrive out of order. If changes 1 and 2 are made and 2 gets this lock first, it is
// written and the saved version becomes 2; change 1 then finds 1 <= 2 and answers ok without
// writing, since copy 2 already contains it.
Status AppState::save_settings(const Settings& copy, std::uint64_t version) {
  std::lock_guard lock(settings_save_mutex_);
  // A newer record already reached the file.
  if (version <= settings_saved_version_) return ok();
  QUOR_TRY(copy.save(data_dir_));
  // Reached only when the save succeeded. After a failure the number stays put, and the next
  // change, which carries the whole record, brings the unsaved one to the file as well.
  settings_saved_version_ = version;
  return ok();
}

Settings AppState::settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

std::map<std::string, float> AppState::peer_volumes() const {
  std::shared_lock lock(settings_mutex_);
  return settings_.peer_volumes;
}

float AppState::peer_volume(std::string_view account) const {
  std::shared_lock lock(settings_mutex_);
  auto it = settings_.peer_volumes.find(std::string(account));
  return it == settings_.peer_volumes.end() ? 1.0f : it->second;
}

// Both values are read under one lock, so they come from the same set_update_prefs call and never
// mix two.
std::pair<settings::UpdateChannel, bool> AppState::update_prefs() const {
  std::shared_lock lock(settings_mutex_);
  return {settings_.update_channel, settings_.check_for_updates};
}

Result<Settings> AppState::set_sync_host(bool enabled, std::uint16_t port) {
  return change_settings([&](Settings& s) {
    s.sync_host_enabled = enabled;
    s.sync_host_port = port;
  });
}

// The old address is swapped out inside the locked change, so `previous` is exactly what this call
// replaced, even when two calls run at once. If the save fails, only the error is returned, while
// the live record already has the new address.
Result<RelayChange> AppState::set_relay_url(std::string url) {
  std::string previous;
  auto saved = QUOR_TRY(change_settings([&](Settings& s) { previous = std::exchange(s.relay_url, std::move(url)); }));
  return RelayChange{std::move(saved), std::move(previous)};
}

// An empty optional is stored as such and replaces a device chosen earlier; it does not mean
// "leave unchanged".
Result<Settings> AppState::set_audio_devices(std::optional<std::string> input,
                                             std::optional<std::string> output) {
  return change_settings([&](Settings& s) {
    s.audio_input_device = std::move(input);
    s.audio_output_device = std::move(output);
  });
}

Result<Settings> AppState::set_camera(std::optional<std::string> device, bool on_join, bool mirror) {
  return change_settings([&](Settings& s) {
    s.camera_device = std::move(device);
    s.camera_on_join = on_join;
    s.mirror_self_view = mirror;
  });
}

Result<Settings> AppState::set_audio_processing(bool echo_cancellation, bool noise_suppression) {
  return change_settings([&](Settings& s) {
    s.echo_cancellation = echo_cancellation;
    s.noise_suppression = noise_suppression;
  });
}

Result<Settings> AppState::set_mic_gain(float gain) {
  float value = settings::clamp_mic_gain(gain);
  return change_settings([&](Settings& s) { s.mic_gain = value; });
}

Result<Settings> AppState::set_voice_activation(bool automatic, float sensitivity, float threshold) {
  float sens = settings::clamp_vad_sensitivity(sensitivity);
  float thr = settings::clamp_vad_threshold(threshold);
  return change_settings([&](Settings& s) {
    s.vad_auto = automatic;
    s.vad_sensitivity = sens;
    s.vad_threshold = thr;
  });
}

Result<Settings> AppState::set_klipy_api_key(std::string_view key) {
  std::string trimmed(text::trim(key));
  return change_settings([&](Settings& s) { s.klipy_api_key = std::move(trimmed); });
}

// The volume is clamped before the comparison with 1.0, so the stored map holds clamped values
// only. Setting 1.0 for an account that has an entry erases it, and peer_volume then answers its
// 1.0f default.
Result<Settings> AppState::set_peer_volume(std::string_view account, float volume) {
  float value = settings::clamp_peer_volume(volume);
  return change_settings([&](Settings& s) {
    // 1.0 is what an account without an entry plays at: never stored.
    if (value == 1.0f) {
      s.peer_volumes.erase(std::string(account));
    } else {
      s.peer_volumes.insert_or_assign(std::string(account), value);
    }
  });
}

Result<Settings> AppState::set_update_prefs(settings::UpdateChannel channel, bool check) {
  return change_settings([&](Settings& s) {
    s.update_channel = channel;
    s.check_for_updates = check;
  });
}

Result<Settings> AppState::set_system_notifications(bool enabled) {
  return change_settings([&](Settings& s) { s.system_notifications = enabled; });
}

Result<Settings> AppState::set_trace_logging(bool enabled) {
  return change_settings([&](Settings& s) { s.trace_logging = enabled; });
}

Result<Settings> AppState::set_layout(settings::Layout layout) {
  return change_settings([&](Settings& s) { s.layout = layout; });
}

Result<Settings> AppState::set_friends_of_friends(bool allowed) {
  return change_settings([&](Settings& s) { s.friends_of_friends = allowed; });
}

Result<Settings> AppState::set_overlay(bool enabled, settings::OverlayMode mode,
                                       settings::OverlayCorner corner, std::string hotkey) {
  return change_settings([&](Settings& s) {
    s.overlay_enabled = enabled;
    s.overlay_mode = mode;
    s.overlay_corner = corner;
    s.overlay_hotkey = std::move(hotkey);
  });
}

// Switches the overlay alone; the mode, corner and hotkey last given to set_overlay are kept.
Result<Settings> AppState::set_overlay_enabled(bool enabled) {
  return change_settings([&](Settings& s) { s.overlay_enabled = enabled; });
}

Result<Settings> AppState::set_push_to_talk(bool enabled, std::string hotkey) {
  return change_settings([&](Settings& s) {
    s.push_to_talk = enabled;
    s.push_to_talk_hotkey = std::move(hotkey);
  });
}

// The two optionals differ: an empty `screen_fps` keeps the stored rate, while `upload_mbps` is
// passed through the clamp and its result always replaces the stored limit.
Result<Settings> AppState::set_video_quality(settings::VideoQuality camera, settings::VideoQuality screen,
                                             std::optional<float> upload_mbps,
                                             std::optional<settings::ScreenFps> screen_fps) {
  auto upload = settings::clamp_upload_mbps(upload_mbps);
  return change_settings([&](Settings& s) {
    s.camera_quality = camera;
    s.screen_quality = screen;
    s.upload_mbps = upload;
    if (screen_fps) s.screen_fps = *screen_fps;
  });
}

Result<Settings> AppState::set_video_check(std::optional<settings::VideoCheck> check) {
  return change_settings([&](Settings& s) { s.video_check = std::move(check); });
}

}  // namespace quor::p2p::state
