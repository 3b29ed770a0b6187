// Uploads in progress: files the interface sends in chunks, each staged in a
// scratch file under "uploads" until the sending command takes it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/schema.h"
#include "src/p2p/state/state.h"
#include "src/files.h"

namespace quor::p2p::state {
namespace fs = std::filesystem;

namespace {
constexpr char kNotInProgress[] = "that upload is not in progress any more";
}

Result<std::string> AppState::begin_upload(std::string filename, std::string mime) {
  fs::path dir = data_dir_ / "uploads";
  if (auto st = files::create_dirs(dir); !st) return fail(std::move(st).error().context("creating the uploads directory"));
  std::string id = core::schema::random_id();
  fs::path path = dir / id;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(files::os_error(errno).context("opening the upload"));
  ::close(fd);
  std::lock_guard lock(uploads_mutex_);
  uploads_.insert_or_assign(id, UploadEntry{Upload{path, std::move(filename), std::move(mime), 0},
                                            std::make_shared<std::mutex>()});
  return id;
}

Result<Upload> AppState::append_upload(std::string_view id, std::uint64_t offset, ByteView chunk) {
  std::shared_ptr<std::mutex> write;
  fs::path path;
  {
    std::lock_guard lock(uploads_mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return fail(kNotInProgress);
    write = it->second.write;
    path = it->second.upload.path;
  }
  std::lock_guard write_lock(*write);
  {
    // Checked under the upload's write lock, so no other chunk moves it.
    std::lock_guard lock(uploads_mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return fail(kNotInProgress);
    if (it->second.upload.received != offset)
      return fail("that piece of the upload came out of order");
  }
  // Never created here: a file that a cancel deleted stays deleted.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(files::os_error(errno).context("opening the upload"));
  const std::uint8_t* p = chunk.data();
  std::size_t left = chunk.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // What part of the piece did land is cut off again, so the file
      // holds exactly the bytes counted and a finish imports only those.
      if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) err = errno;
      ::close(fd);
      return fail(files::os_error(err).context("writing the upload"));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    if (::truncate(path.c_str(), static_cast<off_t>(offset)) != 0) err = errno;
    return fail(files::os_error(err).context("writing the upload"));
  }
  return advance_upload(id, chunk.size());
}

Result<Upload> AppState::advance_upload(std::string_view id, std::uint64_t n) {
  std::lock_guard lock(uploads_mutex_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return fail(kNotInProgress);
  it->second.upload.received += n;
  return it->second.upload;
}

std::optional<Upload> AppState::upload(std::string_view id) const {
  std::lock_guard lock(uploads_mutex_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.upload;
}

std::optional<Upload> AppState::end_upload(std::string_view id) {
  std::optional<Upload> removed;
  {
    std::lock_guard lock(uploads_mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::nullopt;
    removed = std::move(it->second.upload);
    uploads_.erase(it);
  }
  ::unlink(removed->path.c_str());
  return removed;
}

void AppState::clear_uploads() {
  std::error_code ec;
  fs::remove_all(data_dir_ / "uploads", ec);
}

}  // namespace quor::p2p::state
