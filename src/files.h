// The one writer of the files the application owns: crash-safe replacement
// (partial file, fsync, rename, directory fsync, mode), exclusive creation,
// private folders, and moving aside a file that cannot be read. It sits below
// logging and the application state and logs nothing itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quor::files {

// Folders of the data directory are the user's alone; so are files.
inline constexpr mode_t kPrivateDir = 0700;
inline constexpr mode_t kPrivateFile = 0600;

// The error text of a failed system call, from errno.
Error os_error(int err);

// Creates a directory and its missing parents; every level it creates gets
// exactly `mode`, whatever the umask. An existing directory is left as it is.
Status create_dirs(const std::filesystem::path& dir, mode_t mode = kPrivateDir);

// Takes away the permission bits of `path` that `mode` does not have (never
// adds any). True when it had to.
Result<bool> narrow_mode(const std::filesystem::path& path, mode_t mode);

// Whether anything is at `path`. None with the error when the answer is not
// known (a permission problem, an I/O error): callers that would create a
// fresh key on "nothing there" must not guess.
Result<bool> path_exists(const std::filesystem::path& path);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash leaves either the old or the
// new file whole: writes "<name>.partial" beside it with `mode`, flushes it
// to disk, renames it over the old file and flushes the directory.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = kPrivateFile);

// Creates `path` holding `bytes` only if nothing is there yet; the new file
// appears whole or not at all. False when something already was there.
Result<bool> create_exclusively(const std::filesystem::path& path, std::string_view bytes,
                                mode_t mode = kPrivateFile);

// Moves a file that exists but cannot be read or parsed out of the way as
// "<name>.unreadable-<ms>", so the next save does not destroy what the user
// had. Answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace quor::files
