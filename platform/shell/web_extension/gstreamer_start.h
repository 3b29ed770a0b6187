// GStreamer started on a thread of its own as the web process starts, so the
// page's first paint does not wait for it (a first start builds the plugin
// registry, hundreds of milliseconds); what needs it waits here instead.
#pragma once

#include <chrono>

namespace quor::platform::shell::web_extension {

// What the web process can do with media once GStreamer has started.
enum class MediaLevel {
  kNone = 0,    // GStreamer did not start: WebCodecs would abort the process
  kDecode = 1,  // decoding and frames, but AV1 encoding is not mended
  kEncode = 2,  // everything, with the AV1 encoder mended (av1enc_tracer.h)
};

// Starts GStreamer and the encoder's mend on a new thread; once per process.
void start_gstreamer();

// Whether the start is done: a frame made after it needs no wait.
bool gstreamer_started();

// Blocks until the start is done and answers what it gave; kNone when it
// failed, was never begun, or is not done within `limit`.
MediaLevel wait_for_gstreamer(std::chrono::milliseconds limit);

}  // namespace quor::platform::shell::web_extension
