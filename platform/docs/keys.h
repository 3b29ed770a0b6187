// Document and author keys: a namespace key pair is a document (its public key
// names it, its secret is the right to write), an author key pair signs what
// one writer puts into any document.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace quor::platform::docs {

// A 32-byte public key with a text form of 64 lower-case hex digits. The tag
// keeps namespace ids and author ids from being mixed up.
template <class Tag>
class PublicId {
 public:
  PublicId() = default;
  explicit PublicId(const core::crypto::PublicKey& bytes) : bytes_(bytes) {}

  static Result<PublicId> parse(std::string_view text);
  static Result<PublicId> from_bytes(ByteView bytes);

  const core::crypto::PublicKey& bytes() const { return bytes_; }
  std::string to_string() const;

  friend auto operator<=>(const PublicId&, const PublicId&) = default;

 private:
  core::crypto::PublicKey bytes_{};
};

struct NamespaceTag {};
struct AuthorTag {};
using NamespaceId = PublicId<NamespaceTag>;
using AuthorId = PublicId<AuthorTag>;

// An Ed25519 key pair held for signing; the seed is wiped when it goes.
template <class Tag>
class SecretKey {
 public:
  static SecretKey generate() { return SecretKey(core::crypto::SigningKey::generate()); }
  static SecretKey from_bytes(const core::crypto::Seed& seed) {
    return SecretKey(core::crypto::SigningKey::from_seed(seed));
  }
  static Result<SecretKey> from_bytes(ByteView bytes);

  PublicId<Tag> id() const { return PublicId<Tag>(key_.public_key()); }
  const core::crypto::Seed& bytes() const { return key_.seed(); }
  core::crypto::Signature sign(ByteView message) const { return key_.sign(message); }

 private:
  explicit SecretKey(core::crypto::SigningKey key) : key_(std::move(key)) {}
  core::crypto::SigningKey key_;
};

using NamespaceSecret = SecretKey<NamespaceTag>;
using Author = SecretKey<AuthorTag>;

// What holding a document allows: reading needs only its id, writing its secret.
enum class CapabilityKind : std::uint8_t { kRead = 0, kWrite = 1 };

}  // namespace quor::platform::docs

template <class Tag>
struct std::hash<quor::platform::docs::PublicId<Tag>> {
  std::size_t operator()(const quor::platform::docs::PublicId<Tag>& id) const noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < sizeof(out); ++i) out = (out << 8) | id.bytes()[i];
    return out;
  }
};
