/*
 * Remembers, in one record held by the shell, the window that last turned on the camera and the
 * one that last shared the screen. When a window goes, its label is compared with both, and what
 * it was sending is stopped through the voice state.
 */
#include "src/commands/voice/video_windows.h"

#include <memory>
#include <mutex>

#include "platform/shell/shell.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"

namespace quor::commands::voice {
namespace {

struct VideoWindows {
  std::mutex mutex;
  std::string camera;
  std::string screen;
};

VideoWindows& video_windows(platform::shell::Shell& shell) {
  if (auto held = shell.state().get<VideoWindows>()) return *held;
  shell.state().manage(std::make_shared<VideoWindows>());  // a racing first registration wins
  // Fetched again rather than using the object just made, so that two threads racing here end up
  // sharing one record and one mutex.
  return *shell.state().get<VideoWindows>();
}

// Clears `sender` and answers true when it was `window`.
bool take(std::string& sender, std::string_view window) {
  if (sender.empty() || sender != window) return false;
  sender.clear();
  return true;
}

}  // namespace

void note_video_window(platform::shell::Shell& shell, VideoSource source, std::string window) {
  auto& windows = video_windows(shell);
  std::lock_guard lock(windows.mutex);
  (source == VideoSource::kCamera ? windows.camera : windows.screen) = std::move(window);
}

void stop_video_of(platform::shell::Shell& shell, std::string_view window) {
  auto& windows = video_windows(shell);
  bool camera = false, screen = false;
  {
    // Held only while the labels are compared and cleared; the voice calls below run without it.
    // Both are checked, as one window may send camera and screen at once.
    std::lock_guard lock(windows.mutex);
    camera = take(windows.camera, window);
    screen = take(windows.screen, window);
  }
  if (!camera && !screen) return;
  auto state = shell.state().get<p2p::state::AppState>();
  if (!state) return;
  if (camera) state->voice().stop_video();
  if (screen) state->voice().stop_screen();
}

}  // namespace quor::commands::voice
