/*
 * Opens files and moves whole buffers through one POSIX descriptor, which a File owns until it is
 * closed, released or moved from. The open functions share open_with(); read_full() and
 * write_all() carry on after short transfers and EINTR. For a file that must survive a crash the
 * order is write_all(), sync(), close(), then sync_directory() on its parent.
 */
#include "core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quor::core {
namespace {

std::unexpected<Error> os_error() { return fail(std::strerror(errno)); }

Result<File> open_with(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return File::adopt(fd);
}

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) { return open_with(path, O_RDONLY, 0); }

Result<File> File::create(const std::filesystem::path& path, unsigned mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

Result<File> File::create_new(const std::filesystem::path& path, unsigned mode) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// A count below the buffer size means the file ended: with 20 bytes left, a 33-byte buffer gives
// 20.
Result<std::size_t> File::read_full(std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Status File::write_all(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Status File::sync() {
  if (::fsync(fd_) != 0) return os_error();
  return ok();
}

Status File::close() {
  // Released first, so the destructor cannot close the same number again if close() fails.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error();
  return ok();
}

Status sync_directory(const std::filesystem::path& dir) {
  // The parent_path() of a bare file name is empty; here that means the current directory.
  auto opened = open_with(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY, 0);
  if (!opened) return fail(std::move(opened).error());
  QUOR_TRY(opened->sync());
  return opened->close();
}

}  // namespace quor::core
