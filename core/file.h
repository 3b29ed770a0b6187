// An owned, open file descriptor with whole-buffer reads and writes, for the
// few core operations that stream files (the master key, sealed files).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core {

class File {
 public:
  static Result<File> open_read(const std::filesystem::path& path);
  // Creates or truncates, with `mode` for a new file.
  static Result<File> create(const std::filesystem::path& path, unsigned mode = 0644);
  // Fails when something already exists at the path.
  static Result<File> create_new(const std::filesystem::path& path, unsigned mode = 0644);
  static File adopt(int fd) { return File(fd); }

  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reads until the buffer is full or the file ends; returns the count read.
  Result<std::size_t> read_full(std::span<std::uint8_t> buffer);
  Status write_all(ByteView bytes);
  Status sync();
  // Closes now and reports what the close reports (a delayed write error).
  Status close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Flushes a directory's entries to disk: after a file is renamed or linked
// into place, the new name survives a crash only once this has run.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace quor::core
