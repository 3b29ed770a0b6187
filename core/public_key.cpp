/*
 * Keys are written in one form and read from two, and whichever way the bytes were read, they pass
 * the curve point check before the key is returned.
 */
#include "core/public_key.h"

#include <algorithm>

#include "core/base32.h"
#include "core/hex.h"

namespace quor::core {

std::string public_key_text(const crypto::PublicKey& key) { return hex_encode(key); }

Result<crypto::PublicKey> parse_public_key(std::string_view text) {
  crypto::PublicKey key{};
  // Length alone picks the form: 32 bytes take 52 characters in unpadded base32, so a key in that
  // form never has 64.
  if (text.size() == 64) {
    // Only the form we write: an upper-case id is a different identifier.
    const bool lower_hex = std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!lower_hex || !hex_decode_into(text, key)) return fail("public key is not lower-case hex");
  } else {
    auto bytes = base32_decode(text);
    if (!bytes) return fail(std::move(bytes).error().context("public key is not valid base32"));
    if (bytes->size() != key.size()) return fail("public key is not 32 bytes long");
    std::copy(bytes->begin(), bytes->end(), key.begin());
  }
  if (!crypto::is_valid_point(key)) return fail("public key is not a valid Ed25519 point");
  return key;
}

}  // namespace quor::core
