/*
 * Holds the shell's settings, presence, voice call and audio choices in memory, and turns settings
 * and text into the forms the shell uses. Each accessor takes the one mutex for its whole body and
 * getters return copies, so callers on different threads never share a reference into the state.
 * The mutex is not recursive: code already holding it must not call another of these accessors.
 */
#include "src/app.h"

#include <fmt/format.h>

#include "src/logging.h"
#include "src/settings.h"

namespace quor::run {

std::string_view status_text(MemberStatus status) {
  switch (status) {
    case MemberStatus::kOnline: return "online";
    case MemberStatus::kAway: return "away";
    case MemberStatus::kBusy: return "busy";
  }
  return "online";
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  if (level == LogLevel::kWarn) logging::warn(target, message);
  else logging::info(target, message);
}

ShellSettings shell_settings(const settings::Settings& s) {
  ShellSettings out;
  out.layout = s.layout == settings::Layout::kLindove ? "lindove" : "corvane";
  out.overlay_enabled = s.overlay_enabled;
  // No default case: a value outside the four keeps the topLeft that ShellSettings starts with.
  switch (s.overlay_corner) {
    case settings::OverlayCorner::kTopLeft: out.overlay_corner = "topLeft"; break;
    case settings::OverlayCorner::kTopRight: out.overlay_corner = "topRight"; break;
    case settings::OverlayCorner::kBottomLeft: out.overlay_corner = "bottomLeft"; break;
    case settings::OverlayCorner::kBottomRight: out.overlay_corner = "bottomRight"; break;
  }
  out.trace_logging = s.trace_logging;
  out.relay_url = s.relay_url;
  out.sync_host_enabled = s.sync_host_enabled;
  out.sync_host_port = s.sync_host_port;
  out.audio_input_device = s.audio_input_device;
  out.audio_output_device = s.audio_output_device;
  out.echo_cancellation = s.echo_cancellation;
  out.noise_suppression = s.noise_suppression;
  out.mic_gain = s.mic_gain;
  out.vad_sensitivity = s.vad_sensitivity;
  out.vad_threshold = s.vad_threshold;
  out.vad_auto = s.vad_auto;
  out.overlay_hotkey = s.overlay_hotkey;
  out.push_to_talk = s.push_to_talk;
  out.push_to_talk_hotkey = s.push_to_talk_hotkey;
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and up, as in UTF-8 text, are not taken for control characters
  // where char is signed; they pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

ShellSettings Application::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}
void Application::set_settings(ShellSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}
MemberStatus Application::status() const {
  std::lock_guard lock(mutex_);
  // Idleness is laid over the choice without altering it: chosen online and idle reads as away,
  // and as online again once idle is cleared, while busy stays busy.
  if (idle_ && (chosen_ == MemberStatus::kOnline || chosen_ == MemberStatus::kAway)) return MemberStatus::kAway;
  return chosen_;
}
void Application::set_chosen_status(MemberStatus status) {
  std::lock_guard lock(mutex_);
  chosen_ = status;
  // A deliberate choice counts as activity; otherwise picking online while idle would still read
  // as away.
  idle_ = false;
}
void Application::set_idle(bool idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}
std::optional<std::pair<std::string, std::string>> Application::voice_label() const {
  std::lock_guard lock(mutex_);
  return voice_label_;
}
void Application::set_voice_label(std::optional<std::pair<std::string, std::string>> label) {
  std::lock_guard lock(mutex_);
  voice_label_ = std::move(label);
}
VoiceSnapshot Application::voice_current() const {
  std::lock_guard lock(mutex_);
  return voice_;
}
void Application::set_muted(bool muted) {
  std::lock_guard lock(mutex_);
  voice_.muted = muted;
}
void Application::leave_call() {
  std::lock_guard lock(mutex_);
  // Replaces the whole snapshot, so a mute ends with the call; the label is cleared under the same
  // lock, so the two change together.
  voice_ = {};
  voice_label_.reset();
}
void Application::remember_devices(std::optional<std::string> input, std::optional<std::string> output) {
  std::lock_guard lock(mutex_);
  input_device_ = std::move(input);
  output_device_ = std::move(output);
}
void Application::remember_processing(bool echo_cancellation, bool noise_suppression) {
  std::lock_guard lock(mutex_);
  echo_cancellation_ = echo_cancellation;
  noise_suppression_ = noise_suppression;
}
void Application::set_capture(CaptureParams params) {
  std::lock_guard lock(mutex_);
  // The four values are stored together, so capture() never returns a mix of two settings.
  capture_ = params;
}
CaptureParams Application::capture() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

}  // namespace quor::run
