#include "platform/docs/keys.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "core/hex.h"

namespace quor::platform::docs {
namespace {

template <class Tag>
constexpr const char* kind_name() {
  if constexpr (std::is_same_v<Tag, NamespaceTag>) return "document id";
  else return "author id";
}

// Whether a key is a curve point, with the last keys found to be remembered.
// The check costs a scalar multiplication, tens of microseconds, and every
// command that names a server parses its id again. Being a point is a
// property of the bytes alone, so a remembered answer never goes stale; a
// slot is taken by a key's first byte, so keys a stranger makes up can only
// push others out, and a key found invalid is never remembered.
bool is_curve_point(const core::crypto::PublicKey& key) {
  static constexpr std::size_t kSlots = 64;
  static std::mutex mu;
  static std::array<std::optional<core::crypto::PublicKey>, kSlots> valid;
  const std::size_t slot = key[0] % kSlots;
  {
    std::lock_guard lock(mu);
    if (valid[slot] == key) return true;
  }
  if (!core::crypto::is_valid_point(key)) return false;
  std::lock_guard lock(mu);
  valid[slot] = key;
  return true;
}

}  // namespace

template <class Tag>
Result<PublicId<Tag>> PublicId<Tag>::parse(std::string_view text) {
  std::array<std::uint8_t, 32> bytes;
  if (text.size() != 64 || !core::hex_decode_into(text, bytes)) {
    return fail(std::string("invalid ") + kind_name<Tag>());
  }
  return from_bytes(bytes);
}

template <class Tag>
Result<PublicId<Tag>> PublicId<Tag>::from_bytes(ByteView bytes) {
  core::crypto::PublicKey key;
  if (bytes.size() != key.size()) return fail(std::string("invalid ") + kind_name<Tag>());
  std::copy(bytes.begin(), bytes.end(), key.begin());
  // A key that is not a curve point can never verify a signature; refusing it
  // here keeps such ids out of the store and of tickets.
  if (!is_curve_point(key)) return fail(std::string("invalid ") + kind_name<Tag>());
  return PublicId(key);
}

template <class Tag>
std::string PublicId<Tag>::to_string() const {
  return core::hex_encode(bytes_);
}

template <class Tag>
Result<SecretKey<Tag>> SecretKey<Tag>::from_bytes(ByteView bytes) {
  core::crypto::Seed seed;
  if (bytes.size() != seed.size()) {
    return fail(std::is_same_v<Tag, NamespaceTag> ? "invalid document secret" : "invalid author secret");
  }
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  SecretKey key = from_bytes(seed);
  core::crypto::wipe(seed);
  return key;
}

template class PublicId<NamespaceTag>;
template class PublicId<AuthorTag>;
template class SecretKey<NamespaceTag>;
template class SecretKey<AuthorTag>;

}  // namespace quor::platform::docs
