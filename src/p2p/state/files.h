// File primitives of the application state: crash-safe writes, exclusive
// creation of key files, and setting aside files that cannot be read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::p2p::state {

// The error text of a failed system call, from errno.
Error os_error(int err);

// Creates a directory and its missing parents; the last level gets `mode`
// (the data directory is private to the user). An existing directory is fine.
Status create_dirs(const std::filesystem::path& dir, mode_t mode = 0700);

// Whether anything is at `path`. None with the error when the answer is not
// known (a permission problem, an I/O error): callers that would create a
// fresh key on "nothing there" must not guess.
Result<bool> path_exists(const std::filesystem::path& path);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash leaves either the old or the
// new file whole: writes "<name>.partial" beside it, flushes it to disk,
// renames it over the old file and flushes the directory.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode = 0600);

// Creates `path` holding `bytes` only if nothing is there yet; the new file
// appears whole or not at all. False when something already was there.
Result<bool> create_file_exclusively(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode = 0600);

// Moves a file that exists but cannot be read or parsed out of the way as
// "<name>.unreadable-<ms>", so the next save does not destroy what the user
// had, and logs a warning naming the problem. Answers the new path.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path,
                                               const Error& problem);

}  // namespace quor::p2p::state
