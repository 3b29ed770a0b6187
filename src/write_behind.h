// Keeps one file of the application up to date without making the code that
// changes its content wait for the disk: a change is noted at once, and a
// thread of its own writes the newest content crash-safely (through
// files::write_atomically), one write at a time, the changes made during a
// write going together into the next one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"

namespace quor::files {

class WriteBehind {
 public:
  // The file's content as it is now; called on the writer's thread.
  using Content = std::function<Result<std::string>()>;
  // Told on the writer's thread when the content or its write failed; the
  // next change writes again.
  using OnFailure = std::function<void(const Error&)>;

  WriteBehind(std::filesystem::path path, Content content, OnFailure on_failure);
  // Writes what is still pending, then stops.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The content changed: a write that takes this change in follows soon.
  // Never waits for the disk.
  void changed();
  // Returns once every change noted before the call is written, or its
  // write has failed.
  void flush();

 private:
  void run();

  const std::filesystem::path path_;
  const Content content_;
  const OnFailure on_failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t noted_ = 0;    // changes noted so far
  std::uint64_t settled_ = 0;  // of them, those a finished write took in
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is set
};

}  // namespace quor::files
