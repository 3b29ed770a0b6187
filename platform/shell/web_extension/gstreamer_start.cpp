#include "platform/shell/web_extension/gstreamer_start.h"

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/shell/web_extension/av1enc_tracer.h"

namespace quor::platform::shell::web_extension {
namespace {

struct Start {
  std::mutex mutex;
  std::condition_variable done;
  bool begun = false;
  std::optional<MediaLevel> level;
};

// Never destroyed: the thread may still be running when the process exits.
Start& start() {
  static Start* const s = new Start();
  return *s;
}

MediaLevel start_now() {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return MediaLevel::kNone;
  // Here, before any page can make an encoder: the page waits for this
  // answer before it sees VideoEncoder at all.
  return install_av1enc_tracer() ? MediaLevel::kEncode : MediaLevel::kDecode;
}

}  // namespace

bool gstreamer_started() {
  Start& s = start();
  std::lock_guard lock(s.mutex);
  return s.level.has_value();
}

MediaLevel start_gstreamer(std::chrono::milliseconds limit) {
  Start& s = start();
  std::unique_lock lock(s.mutex);
  if (!s.begun) {
    s.begun = true;
    // gst_init_check holds GStreamer's own lock, so WebKit's media elements,
    // which start GStreamer themselves, wait for this start rather than race it.
    std::thread([&s] {
      MediaLevel level = start_now();
      std::lock_guard done(s.mutex);
      s.level = level;
      s.done.notify_all();
    }).detach();
  }
  if (!s.done.wait_for(lock, limit, [&] { return s.level.has_value(); })) return MediaLevel::kNone;
  return *s.level;
}

}  // namespace quor::platform::shell::web_extension
