// GStreamer started in the web process only when a page first reaches for
// WebCodecs, so a window that never shows video neither builds the plugin
// registry (hundreds of milliseconds on a first start) nor holds it in
// memory. The start runs on a thread of its own, so a stuck plugin scan
// costs the page its video, not its window.
#pragma once

#include <chrono>

namespace quor::platform::shell::web_extension {

// What the web process can do with media once GStreamer has started.
enum class MediaLevel {
  kNone = 0,    // GStreamer did not start: WebCodecs would abort the process
  kDecode = 1,  // decoding and frames, but AV1 encoding is not mended
  kEncode = 2,  // everything, with the AV1 encoder mended (av1enc_tracer.h)
};

// Whether the start is done: a frame made after it needs no wait.
bool gstreamer_started();

// Starts GStreamer and the encoder's mend, once per process, and blocks
// until that is done; kNone when it failed or is not done within `limit`.
MediaLevel start_gstreamer(std::chrono::milliseconds limit);

}  // namespace quor::platform::shell::web_extension
