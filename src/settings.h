// The user's preferences: the settings record, its file settings.json, and
// the one interpreter of the relay address setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/setting_values.h"

namespace quor::settings {

// Ranges that hold in every live record and that load and the setters keep.
inline constexpr float kMicGainMax = 3.2f;
inline constexpr float kPeerVolumeMax = 2.0f;
inline constexpr float kUploadMbpsMin = 0.1f;
inline constexpr float kUploadMbpsMax = 10000.0f;

// Field order is the key order of every JSON form.
struct Settings {
  bool sync_host_enabled = false;
  std::uint16_t sync_host_port = 11204;
  std::string relay_url;
  std::optional<std::string> audio_input_device;
  std::optional<std::string> audio_output_device;
  std::optional<std::string> camera_device;
  bool camera_on_join = false;
  bool mirror_self_view = true;
  bool echo_cancellation = true;
  bool noise_suppression = true;
  float mic_gain = 1.0f;
  bool vad_auto = true;
  float vad_sensitivity = 0.5f;
  float vad_threshold = 0.02f;
  std::string klipy_api_key;
  std::map<std::string, float> peer_volumes;  // account id to volume
  UpdateChannel update_channel = UpdateChannel::kStable;
  bool system_notifications = true;
  bool check_for_updates = true;
  bool trace_logging = false;
  Layout layout = Layout::kCorvane;
  bool friends_of_friends = true;
  bool overlay_enabled = false;
  OverlayMode overlay_mode = OverlayMode::kSpeaking;
  OverlayCorner overlay_corner = OverlayCorner::kTopLeft;
  std::string overlay_hotkey = "CommandOrControl+Shift+V";
  bool push_to_talk = false;
  std::string push_to_talk_hotkey;
  VideoQuality camera_quality = VideoQuality::kAuto;
  VideoQuality screen_quality = VideoQuality::kAuto;
  ScreenFps screen_fps = ScreenFps::k30;
  std::optional<float> upload_mbps;
  std::optional<VideoCheck> video_check;
  bool standard_servers = false;

  // Reads settings.json in `data_dir`. Never fails: a missing file gives the
  // defaults; a file that cannot be read or decoded is moved aside and the
  // defaults are used. Values are brought into range.
  static Settings load(const std::filesystem::path& data_dir);
  // Writes the whole record to settings.json, crash-safely.
  Status save(const std::filesystem::path& data_dir) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The range rules shared by load and the setters: NaN gives the default,
// other values are clamped.
float clamp_mic_gain(float v);
float clamp_vad_sensitivity(float v);
float clamp_vad_threshold(float v);
float clamp_peer_volume(float v);
// A finite value above zero clamped to [0.1, 10000]; anything else is none.
std::optional<float> clamp_upload_mbps(std::optional<float> v);

// The file form: two-space indent, no line break after the closing brace.
std::string encode_file(const Settings& s);
// The interface form: the same keys, compact.
std::string encode_compact(const Settings& s);
// The file's reading rules: object by key or array by position, unknown keys
// skipped, duplicates and wrong types refused.
Result<Settings> decode(std::string_view text);

// A relay address accepted by parse_relay_url.
struct RelayUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as serialised in a URL (IPv6 in brackets)
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string href;    // the whole URL, serialised

  friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

// None for an empty (or all white space) text; a refusal says why in words
// the user can act on.
Result<std::optional<RelayUrl>> parse_relay_url(std::string_view text);

}  // namespace quor::settings
