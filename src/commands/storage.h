// The disk space the application takes: measuring its data folders, clearing
// old saved copies of files, and the page's storage commands. The walks never
// follow symbolic links and run on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/commands/handlers.h"

namespace quor::commands::storage {

// Bytes of everything below `dir` at any depth; a link counts with its own
// length and an unreadable part counts 0.
std::uint64_t dir_size(const std::filesystem::path& dir);

// The oldest modification time below `dir`, in Unix milliseconds (times
// before 1970 count as 0); none when no entry gives one.
std::optional<std::uint64_t> oldest_modified(const std::filesystem::path& dir);

struct StorageArea {
  std::string key;  // "history", "files", "copies", "other"
  std::uint64_t bytes = 0;
  bool clearable = false;
};

struct StorageUsage {
  std::uint64_t total_bytes = 0;
  std::vector<StorageArea> areas;
  std::string path;
  std::optional<std::uint64_t> oldest_copy_ms;
};

struct ClearedCopies {
  std::uint64_t files_removed = 0;
  std::uint64_t bytes_freed = 0;
};

// A moment after the Unix epoch with nanosecond resolution, kept as seconds
// and nanoseconds so every millisecond count the page can send fits.
struct Moment {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  static Moment from_ms(std::uint64_t ms) {
    return {static_cast<std::int64_t>(ms / 1000), static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
  }
};

// Measures `base` (the application data directory): the document store and
// the blob store below `stores` (the same folder, or the development profile
// inside it), saved copies below base/"downloads", and the rest. Never fails.
StorageUsage measure_usage(const std::filesystem::path& base, const std::filesystem::path& stores);

// Deletes the regular files directly in `dir` modified strictly before
// `moment`; links, folders and their contents are left alone. Never fails.
ClearedCopies clear_copies_before(const std::filesystem::path& dir, Moment moment);

std::string usage_json(const StorageUsage& usage);
std::string cleared_json(const ClearedCopies& cleared);

// storage_usage and clear_storage_before.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::storage
