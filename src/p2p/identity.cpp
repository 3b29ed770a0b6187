/*
 * Loads or creates the 32-byte seed file from which both the node key and the document author key
 * are built, and finds a display name for the device. load_or_create is the only public way to an
 * Identity, so an instance holds two keys from the same seed.
 */
#include "src/p2p/identity.h"

#include <cstdlib>

#include "src/files.h"
#include "src/text.h"

namespace quor::p2p::identity {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLen = 32;
constexpr char kFallbackName[] = "This device";

std::string_view as_view(const core::crypto::Seed& seed) {
  return {reinterpret_cast<const char*>(seed.data()), seed.size()};
}

}  // namespace

Identity::Identity(const core::crypto::Seed& seed)
    : secret_key_(core::crypto::SigningKey::from_seed(seed)),
      author_(platform::docs::Author::from_bytes(seed)) {}

Result<Identity> Identity::load_or_create(const fs::path& path) {
  auto present = files::path_exists(path);
  if (!present) return fail(std::move(present).error().context("reading identity key"));
  if (!*present) {
    auto key = core::crypto::SigningKey::generate();
    if (path.has_parent_path()) {
      if (auto st = files::create_dirs(path.parent_path()); !st)
        return fail(std::move(st).error().context("creating app data dir"));
    }
    // Exclusive creation never replaces a key that is already there, and mode 0600 leaves the file
    // to its owner. A false result means somebody else was first, and control falls through to the
    // read below.
    auto created = files::create_exclusively(path, as_view(key.seed()), 0600);
    if (!created) return fail(std::move(created).error().context("writing identity key"));
    if (*created) return Identity(key.seed());
    // Another process made the key between our look and our write: use its.
  }
  auto bytes = files::read_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("reading identity key"));
  // Checked before the copy, which would overrun the fixed-size seed with a longer file.
  if (bytes->size() != kKeyLen) return fail("identity key file has unexpected length");
  core::crypto::Seed seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  Identity identity(seed);
  // Wiped only after the Identity has built its keys from it; the file's bytes follow.
  core::crypto::wipe(seed);
  core::crypto::wipe({reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size()});
  return identity;
}

std::string device_name() {
  for (const char* var : {"HOSTNAME", "COMPUTERNAME"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || !text::is_valid_utf8(value)) continue;
    // A variable that is set but empty ends the search with the fallback name; only an unset or
    // non-UTF-8 one moves on to the next source.
    if (*value == '\0') return kFallbackName;
    return value;
  }
  auto file = files::read_file("/etc/hostname");
  if (!file) return kFallbackName;
  std::string_view name = text::trim(*file);
  if (name.empty()) return kFallbackName;
  return std::string(name);
}

}  // namespace quor::p2p::identity
