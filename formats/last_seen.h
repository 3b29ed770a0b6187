// When every account this device has heard from was last seen alive, kept
// across restarts in last_seen.json and written back at most once a minute.
// It lives with the record encodings because the table is a JSON file.
// No lock of its own: callers hold the application state's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace quor::formats::last_seen {

inline constexpr std::uint64_t kSaveIntervalMs = 60'000;

class LastSeen {
 public:
  using Map = std::unordered_map<std::string, std::uint64_t>;

  // dir/last_seen.json
  static std::filesystem::path path(const std::filesystem::path& dir);

  // Never fails: a missing or unreadable file gives an empty table. A file
  // that is there but cannot be read is moved aside ("<name>.unreadable-<ms>")
  // rather than overwritten by the next save.
  static LastSeen load(const std::filesystem::path& path);

  // Keeps the later of the stored time and `at`.
  void note(std::string_view key, std::uint64_t at);
  Map all() const { return seen_; }
  bool dirty() const { return dirty_; }

  // Writes the file when something changed and the last attempt is at least
  // a minute old; true when it wrote. A failed write is tried again no sooner
  // than a minute later, and the old file stays whole until the new one
  // replaces it.
  Result<bool> save_if_due(const std::filesystem::path& path, std::uint64_t now);

 private:
  Map seen_;
  std::uint64_t last_save_ = 0;
  bool dirty_ = false;
  // A file that could not be read nor moved aside: never written over.
  std::filesystem::path unreadable_;
};

}  // namespace quor::formats::last_seen
