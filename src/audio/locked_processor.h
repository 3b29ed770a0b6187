// The voice processor of one engine, shared by the capture callback (near
// end) and the playback callback (far end) behind one lock.
#pragma once

#include <mutex>

#include "platform/audio/processor.h"

namespace quor::audio {

struct LockedProcessor {
  explicit LockedProcessor(platform::audio::Processor p) : processor(std::move(p)) {}
  std::mutex mutex;
  platform::audio::Processor processor;
};

}  // namespace quor::audio
