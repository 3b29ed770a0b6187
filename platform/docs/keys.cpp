#include "platform/docs/keys.h"

#include <algorithm>

#include "core/hex.h"

namespace quor::platform::docs {
namespace {

template <class Tag>
constexpr const char* kind_name() {
  if constexpr (std::is_same_v<Tag, NamespaceTag>) return "document id";
  else return "author id";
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
  if (!core::crypto::is_valid_point(key)) return fail(std::string("invalid ") + kind_name<Tag>());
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
