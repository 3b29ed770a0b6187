// Which window's page sends the camera and which the screen. The page
// captures and encodes the video, so once its window has gone nothing sends
// it any more: the video is stopped then, whether or not the page could
// stop it itself (a hung or crashed page cannot).
#pragma once

#include <string>
#include <string_view>

namespace quor::platform::shell {
class Shell;
}

namespace quor::commands::voice {

enum class VideoSource { kCamera, kScreen };

// The page in `window` turned `source` on; the last window to do so sends it.
void note_video_window(platform::shell::Shell& shell, VideoSource source, std::string window);
// Stops what the page in `window` was sending, telling the call; nothing
// when it sent nothing. Run once the window has gone.
void stop_video_of(platform::shell::Shell& shell, std::string_view window);

}  // namespace quor::commands::voice
