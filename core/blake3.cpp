/*
 * Wraps the BLAKE3 C library: a Hasher feeds its state and yields a Hash, and the one-shot hash()
 * runs through the same path.
 */
#include "core/blake3.h"

#include "core/hex.h"

namespace quor::core::blake3 {

Result<Hash> Hash::parse(std::string_view text) {
  if (text.size() != kHashLen * 2) return fail("invalid content hash");
  // Checked before decoding, so upper case is refused whatever the hex reader accepts.
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    if (!digit && !lower) return fail("invalid content hash");
  }
  Bytes32 bytes;
  if (!hex_decode_into(text, bytes)) return fail("invalid content hash");
  return Hash(bytes);
}

std::string Hash::to_hex() const { return hex_encode(bytes_); }

const Hash& empty_hash() {
  // Computed on the first call; C++ makes this initialisation thread-safe.
  static const Hash empty = hash({});
  return empty;
}

Hash hash(ByteView data) { return Hasher().update(data).finalize(); }

Hasher::Hasher() { blake3_hasher_init(&state_); }

Hasher& Hasher::update(ByteView data) {
  blake3_hasher_update(&state_, data.data(), data.size());
  return *this;
}

Hash Hasher::finalize() const {
  Hash::Bytes32 out;
  // Finalizing leaves the state unchanged, so update() may continue afterwards.
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return Hash(out);
}

}  // namespace quor::core::blake3
