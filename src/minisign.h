// Signatures in the minisign format: an Ed25519 signature of a file (or of
// its BLAKE2b-512 hash) under an 8-byte key id, plus a second signature that
// binds the trusted comment. Only verification: the build checks what the
// publisher signed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto.h"
#include "core/result.h"

namespace quor::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  core::crypto::PublicKey key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash
  KeyId key_id{};
  core::crypto::Signature signature{};
  std::string trusted_comment;
  core::crypto::Signature global_signature{};  // over signature || trusted comment
};

// Accepts the key line alone, the two-line key file, or either of them in
// Base64 (as update configurations carry it).
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the four-line signature file, or the same in Base64.
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the file's signature and the trusted comment's.
Status verify(const PublicKey& key, const Signature& signature, ByteView file);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

}  // namespace quor::minisign
