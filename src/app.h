// The application as the shell's start-up, tray, windows and exit reach it:
// settings they read, status, the voice call and the node. Held in memory
// here; the application state of the state module takes these operations
// over when it is registered in its place.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quor::run {

enum class MemberStatus { kOnline, kAway, kBusy };
std::string_view status_text(MemberStatus status);

// One record of the shell's own through the application's logging.
enum class LogLevel { kInfo, kWarn };
void log_event(LogLevel level, std::string_view target, std::string_view message);

// A JSON string literal of the text (quotes, backslashes and control
// characters escaped).
std::string json_string(std::string_view text);

// The settings fields the shell reads, with the defaults of settings.json.
struct ShellSettings {
  std::string layout = "corvane";  // "corvane" (server rail) or "lindove" (friends first)
  bool overlay_enabled = false;
  std::string overlay_corner = "topLeft";
  bool trace_logging = false;
  std::string relay_url;
  bool sync_host_enabled = false;
  std::uint16_t sync_host_port = 0;
  std::optional<std::string> audio_input_device;
  std::optional<std::string> audio_output_device;
  bool echo_cancellation = true;
  bool noise_suppression = true;
  float mic_gain = 1.0f;
  float vad_sensitivity = 0.5f;
  float vad_threshold = 0.02f;
  bool vad_auto = true;
  std::string overlay_hotkey = "CommandOrControl+Shift+V";
  bool push_to_talk = false;
  std::string push_to_talk_hotkey;
};

}  // namespace quor::run

namespace quor::settings {
struct Settings;
}

namespace quor::run {

// The fields of the settings record that the shell reads.
ShellSettings shell_settings(const settings::Settings& settings);

struct VoiceSnapshot {
  std::optional<std::string> namespace_id;
  std::optional<std::string> channel_id;
  bool muted = false;
};

// The voice engine's shared capture parameters.
struct CaptureParams {
  float mic_gain = 1.0f;
  float vad_sensitivity = 0.5f;
  float vad_threshold = 0.02f;
  bool vad_auto = true;
};

class Application {
 public:
  explicit Application(ShellSettings settings = {}) : settings_(std::move(settings)) {}
  virtual ~Application() = default;

  virtual ShellSettings settings() const;
  virtual void set_settings(ShellSettings settings);

  // Away while idle when the chosen status is online or away.
  virtual MemberStatus status() const;
  virtual void set_chosen_status(MemberStatus status);  // also clears the idle mark
  virtual void set_idle(bool idle);
  // Tells the servers, the friend card and the presence topics (nothing to
  // tell until the node carries presence).
  virtual void propagate_status() {}

  // (place of the call, channel or room name); none outside a call.
  virtual std::optional<std::pair<std::string, std::string>> voice_label() const;
  virtual void set_voice_label(std::optional<std::pair<std::string, std::string>> label);
  virtual VoiceSnapshot voice_current() const;
  virtual void set_muted(bool muted);
  // Leaves the call, clears the voice label.
  virtual void leave_call();
  virtual void remember_devices(std::optional<std::string> input, std::optional<std::string> output);
  virtual void remember_processing(bool echo_cancellation, bool noise_suppression);
  virtual void set_capture(CaptureParams params);
  virtual CaptureParams capture() const;

  virtual void clear_uploads() {}
  // Namespace id texts of servers.json, in file order.
  virtual Result<std::vector<std::string>> server_namespaces() { return std::vector<std::string>{}; }

  // The exit's bounded steps.
  virtual void leave_call_on_exit() { leave_call(); }
  virtual Status stop_node() { return ok(); }

 protected:
  mutable std::mutex mutex_;
  ShellSettings settings_;
  MemberStatus chosen_ = MemberStatus::kOnline;
  bool idle_ = false;
  std::optional<std::pair<std::string, std::string>> voice_label_;
  VoiceSnapshot voice_;
  CaptureParams capture_;
  std::optional<std::string> input_device_, output_device_;
  bool echo_cancellation_ = true, noise_suppression_ = true;
};

}  // namespace quor::run
