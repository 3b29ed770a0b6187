// An owned file descriptor with the positioned, whole-buffer reads and writes
// the store needs; errors come back as values with the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/bytes.h"

#include "core/result.h"

namespace quor::platform::blobs {

class File {
 public:
  enum class Mode { kRead, kReadWrite, kCreate /* read-write, created empty */ };

  static Result<File> open(const std::filesystem::path& path, Mode mode);

  File() = default;
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads up to out.size() bytes at the current position; 0 at the end.
  Result<std::size_t> read_some(std::span<std::uint8_t> out);
  // The same at `offset`, leaving the position alone: threads may share it.
  Result<std::size_t> read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Status write_at(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Copies up to `length` bytes at `offset` of `source` to the same offset
  // of this file inside the system, without passing them through our
  // memory. Returns the bytes copied: fewer where the source ends, none
  // where the system cannot copy between the two (the caller then reads
  // and writes the rest itself).
  Result<std::uint64_t> copy_from(const File& source, std::uint64_t offset, std::uint64_t length);
  // Several pieces that lie back to back in the file from `offset`, each to
  // or from its own place in memory, in as few calls as the system allows.
  Status read_pieces(std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) const;
  Status write_pieces(std::uint64_t offset, std::span<const ByteView> pieces);
  Status sync();
  // Starts writing the range (of at least one byte) to the device without
  // waiting for it to finish; a failure shows in the next sync().
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  Result<std::uint64_t> size() const;

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Makes a rename or a new file in `dir` survive a crash.
Status sync_dir(const std::filesystem::path& dir);

// "what failed: the system's reason", from errno.
Error system_error(const std::string& what);

}  // namespace quor::platform::blobs
