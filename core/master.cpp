#include "core/master.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/hex.h"
#include "core/public_key.h"

namespace quor::core::master {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLen = 32;

Error os_error() { return Error(std::strerror(errno)); }

Status make_dirs(const fs::path& dir) {
  if (dir.empty()) return ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ok() : fail(Error(std::strerror(ENOTDIR)));
  if (dir.has_parent_path() && dir.parent_path() != dir) QUOR_TRY(make_dirs(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error());
  return ok();
}

// Writes the secret to "<path>.partial", flushed, then moves it into place:
// a crash leaves the old key or the new one, never a torn file. False when
// `exclusive` and a key file appeared meanwhile.
Result<bool> write_key(const fs::path& path, const crypto::Seed& secret, bool exclusive) {
  fs::path partial = path;
  partial += ".partial";
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error());
  bool good = ::fchmod(fd, 0600) == 0 && ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
              ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && good) {
    good = false;
    err = errno;
  }
  if (!good) {
    ::unlink(partial.c_str());
    return fail(Error(std::strerror(err)));
  }
  int rc = exclusive ? ::link(partial.c_str(), path.c_str()) : ::rename(partial.c_str(), path.c_str());
  err = errno;
  ::unlink(partial.c_str());
  if (rc != 0) {
    if (exclusive && err == EEXIST) return false;
    return fail(Error(std::strerror(err)));
  }
  return true;
}

}  // namespace

MasterKey MasterKey::generate() { return MasterKey(crypto::SigningKey::generate()); }

MasterKey MasterKey::from_bytes(const crypto::Seed& secret) {
  return MasterKey(crypto::SigningKey::from_seed(secret));
}

Result<MasterKey> MasterKey::load_or_create(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return fail(os_error().context("reading master key"));
    MasterKey key = generate();
    if (auto made = make_dirs(path.parent_path()); !made)
      return fail(std::move(made).error().context("creating app data dir"));
    auto written = write_key(path, key.secret(), true);
    if (!written) return fail(std::move(written).error().context("writing master key"));
    if (*written) return key;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error().context("reading master key"));
  std::uint8_t buf[kKeyLen + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  int err = errno;
  ::close(fd);
  if (n < 0) return fail(Error(std::strerror(err)).context("reading master key"));
  if (static_cast<std::size_t>(n) != kKeyLen) return fail("master key file has unexpected length");
  crypto::Seed seed;
  std::copy(buf, buf + kKeyLen, seed.begin());
  crypto::wipe(buf);
  MasterKey key = from_bytes(seed);
  crypto::wipe(seed);
  return key;
}

Status MasterKey::save(const fs::path& path) const {
  if (auto made = make_dirs(path.parent_path()); !made)
    return fail(std::move(made).error().context("creating app data dir"));
  // Keep the key being replaced until the new one is on disk.
  fs::path prev = path;
  prev += ".prev";
  if (::link(path.c_str(), prev.c_str()) != 0 && errno == EEXIST) {
    ::unlink(prev.c_str());
    ::link(path.c_str(), prev.c_str());
  }
  if (auto written = write_key(path, secret(), false); !written)
    return fail(std::move(written).error().context("writing master key"));
  return ok();
}

std::string MasterKey::account_id() const { return public_key_text(public_key()); }

schema::DeviceCert MasterKey::certify(std::string device, std::string device_name,
                                      std::uint64_t issued_at) const {
  schema::DeviceCert cert{public_key_text(public_key()), std::move(device), std::move(device_name),
                          issued_at, {}};
  cert.signature = hex_encode(
      key_.sign(schema::DeviceCert::signing_bytes(cert.account, cert.device, cert.device_name, issued_at)));
  return cert;
}

}  // namespace quor::core::master
