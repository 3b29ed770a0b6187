/*
 * Two counters under one mutex link callers and writer: changed() raises noted_, the thread brings
 * settled_ up to the count it took, and flush() waits for settled_ to reach the noted_ it saw.
 */
#include "src/write_behind.h"

#include <utility>

#include "src/files.h"

namespace quor::files {

WriteBehind::WriteBehind(std::filesystem::path path, Content content, OnFailure on_failure)
    : path_(std::move(path)),
      content_(std::move(content)),
      on_failure_(std::move(on_failure)),
      thread_([this] { run(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WriteBehind::changed() {
  {
    std::lock_guard lock(mutex_);
    ++noted_;
  }
  wake_.notify_all();
}

void WriteBehind::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = noted_;
  wake_.wait(lock, [&] { return settled_ >= wanted; });
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || settled_ < noted_; });
    if (settled_ == noted_) return;  // stopping with nothing pending
    // The content is taken after the count: whatever changes later is
    // counted later and written again.
    const std::uint64_t taking = noted_;
    // Unlocked during the write, so changed() need not wait for the disk.
    lock.unlock();
    Status written = [&]() -> Status {
      std::string bytes = QUOR_TRY(content_());
      return write_atomically(path_, bytes);
    }();
    if (!written) on_failure_(written.error());
    lock.lock();
    // Set after a failure too, or flush() would wait on. If 3 was taken and noted_ is now 5, the
    // loop writes once more for both.
    settled_ = taking;
    wake_.notify_all();
  }
}

}  // namespace quor::files
