/*
 * Turns the system's file calls, which may move fewer bytes than asked or be interrupted by a
 * signal, into calls with a clear outcome. read_at(), write_at() and the two calls for pieces loop
 * until the whole range is moved or an error ends them, while read_some(), read_some_at() and
 * copy_from() return a count the caller must check. Written data counts as durable only after
 * sync(), and a new or renamed file's name only after sync_dir() on its folder.
 */
#include "platform/blobs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstring>
#include <vector>

namespace quor::platform::blobs {

Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

Result<File> File::open(const std::filesystem::path& path, Mode mode) {
  // Close-on-exec keeps the descriptor out of programs this process starts.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    // Keeps what an existing file holds, so its ranges can be filled in over several openings.
    case Mode::kReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // Every file made here lives in the store's private folder and holds what
  // people sent each other: the user's alone, whatever the umask.
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(system_error("opening " + path.filename().string()));
  struct stat st;
  // A folder or a device can be opened for reading too, but has no plain bytes to read by offset.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.filename().string() + " is not a regular file");
  }
  return File(fd);
}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor and go on holding its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("reading blob data"));
    // `out` is not empty here, so 0 means the end of the file: a range reaching past it is an
    // error, not a short read.
    if (n == 0) return fail("blob data ended early");
    // Asked for 100 bytes at 4096 and given 60, the next turn asks for 40 at 4156.
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok();
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("reading file"));
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> File::read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  for (;;) {
    ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("reading file"));
    return static_cast<std::size_t>(n);
  }
}

Status File::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error("writing blob data"));
    data = data.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok();
}

Result<std::uint64_t> File::copy_from(const File& source, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    // The call moves these offsets on itself, so each turn derives them again from `done`; passing
    // them leaves both files' own positions alone.
    loff_t in = static_cast<loff_t>(offset + done);
    loff_t out = in;
    ssize_t n = ::copy_file_range(source.fd_, &in, fd_, &out, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Files on different or special file systems, or a system without the
    // call: nothing is lost by reading and writing instead.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      // `done` keeps what earlier turns copied, so the caller goes on from offset + done.
      break;
    }
    if (n < 0) return fail(system_error("copying file"));
    // The source ended before `length`; another turn would copy nothing again.
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

namespace {

// Moves pieces with preadv/pwritev, resuming after short transfers and
// splitting at the system's limit of pieces per call.
template <class Call>
Status move_pieces(std::uint64_t offset, std::vector<iovec> iov, Call call, const char* what, bool reading) {
  // Pieces before `first` are fully moved. The vector is this function's own, so a piece moved in
  // part can be trimmed in place.
  std::size_t first = 0;
  while (first < iov.size()) {
    int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = call(iov.data() + first, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error(what));
    if (n == 0 && reading) return fail("blob data ended early");
    offset += static_cast<std::uint64_t>(n);
    // With pieces of 10, 20 and 30 bytes and 25 moved, the first is passed, which leaves 15, and
    // the second is trimmed to its last 5 bytes, where the next call starts.
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
    while (first < iov.size() && iov[first].iov_len == 0) ++first;
  }
  return ok();
}

}  // namespace

Status File::read_pieces(std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) const {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (auto p : pieces) iov.push_back({p.data(), p.size()});
  int fd = fd_;
  return move_pieces(
      offset, std::move(iov), [fd](const iovec* v, int n, off_t at) { return ::preadv(fd, v, n, at); },
      "reading blob data", true);
}

Status File::write_pieces(std::uint64_t offset, std::span<const ByteView> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  // iovec has one pointer type for both directions, hence the cast; pwritev only reads through it.
  for (auto p : pieces) iov.push_back({const_cast<std::uint8_t*>(p.data()), p.size()});
  int fd = fd_;
  return move_pieces(
      offset, std::move(iov), [fd](const iovec* v, int n, off_t at) { return ::pwritev(fd, v, n, at); },
      "writing blob data", false);
}

Status File::sync() {
  // fdatasync may leave out metadata such as the modification time, but it does flush a changed
  // file size, without which appended data could not be read back.
  if (::fdatasync(fd_) != 0) return fail(system_error("flushing blob data"));
  return ok();
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(system_error("reading file size"));
  return static_cast<std::uint64_t>(st.st_size);
}

Status sync_dir(const std::filesystem::path& dir) {
  // A file's name is kept in its folder, so flushing the file alone may not keep the name; a
  // read-only descriptor is enough for fsync.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_error("opening the blob directory"));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return fail(system_error("flushing the blob directory"));
  return ok();
}

}  // namespace quor::platform::blobs
