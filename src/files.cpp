#include "src/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/schema.h"

namespace quor::files {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is reported.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_error(errno));
    return ok();
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Writes `bytes` to a fresh file at `path` and flushes it to disk.
Status write_synced(const fs::path& path, std::string_view bytes, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(os_error(errno));
  // open() applies the umask, and only to a new file: a leftover partial
  // file from a crash would keep its bits otherwise.
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
  QUOR_TRY(write_all(fd.get(), bytes));
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  return fd.close();
}

// Makes a rename or link in `dir` durable.
void sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

fs::path partial_path(const fs::path& path) {
  fs::path p = path;
  p += ".partial";
  return p;
}

}  // namespace

Error os_error(int err) { return Error(std::strerror(err)); }

Status create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_error(errno));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    QUOR_TRY(create_dirs(dir.parent_path(), mode));
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return ok();  // made meanwhile by someone else: theirs to keep
    return fail(os_error(errno));
  }
  // mkdir() applies the umask.
  if (::chmod(dir.c_str(), mode) != 0) return fail(os_error(errno));
  return ok();
}

Result<bool> narrow_mode(const fs::path& path, mode_t mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(os_error(errno));
  // A link is not ours to change; what it points at is somebody's choice.
  if (S_ISLNK(st.st_mode)) return false;
  mode_t bits = st.st_mode & 07777;
  mode_t narrowed = bits & mode;
  if (narrowed == bits) return false;
  if (::chmod(path.c_str(), narrowed) != 0) return fail(os_error(errno));
  return true;
}

Result<bool> path_exists(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // A file in place of a parent folder also means nothing can be there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(os_error(errno));
}

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status write_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path partial = partial_path(path);
  if (auto st = write_synced(partial, bytes, mode); !st) {
    ::unlink(partial.c_str());
    return st;
  }
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(partial.c_str());
    return fail(os_error(err));
  }
  sync_dir(path.parent_path());
  return ok();
}

Result<bool> create_exclusively(const fs::path& path, std::string_view bytes, mode_t mode) {
  // A partial name of its own: two processes creating at once must never
  // write into one file, or the one whose link loses could go on with a key
  // that is not the one on disk.
  fs::path partial = partial_path(path);
  partial += "-" + core::hex_encode(core::crypto::random_array<8>());
  if (auto st = write_synced(partial, bytes, mode); !st) {
    ::unlink(partial.c_str());
    return fail(std::move(st).error());
  }
  // link() refuses an existing target, which makes creation exclusive while
  // the content still appears whole.
  int rc = ::link(partial.c_str(), path.c_str());
  int err = errno;
  ::unlink(partial.c_str());
  if (rc != 0) {
    if (err == EEXIST) return false;
    return fail(os_error(err));
  }
  sync_dir(path.parent_path());
  return true;
}

Result<fs::path> move_aside(const fs::path& path) {
  fs::path aside = path;
  aside += ".unreadable-" + std::to_string(core::schema::now_millis());
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return fail(os_error(errno).context("moving aside " + path.string()));
  sync_dir(path.parent_path());
  return aside;
}

}  // namespace quor::files
