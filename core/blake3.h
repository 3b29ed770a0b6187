// BLAKE3 content hashes: one-shot and incremental hashing, and the text form
// (64 lower-case hex digits) that names blobs everywhere in the system.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <blake3.h>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core::blake3 {

inline constexpr std::size_t kHashLen = 32;

// A 32-byte BLAKE3 digest. Its text form is the blob hash of the system.
class Hash {
 public:
  using Bytes32 = std::array<std::uint8_t, kHashLen>;

  Hash() = default;
  explicit Hash(const Bytes32& bytes) : bytes_(bytes) {}

  // Reads exactly 64 lower-case hex digits; anything else (upper case
  // included, since hashes are compared byte for byte as text) fails with
  // "invalid content hash".
  static Result<Hash> parse(std::string_view text);

  const Bytes32& bytes() const { return bytes_; }
  ByteView view() const { return bytes_; }
  std::string to_hex() const;

  friend auto operator<=>(const Hash&, const Hash&) = default;

 private:
  Bytes32 bytes_{};
};

// The hash of zero bytes; the document store uses it to mark empty entries.
const Hash& empty_hash();

Hash hash(ByteView data);

// Incremental hashing of a stream: update() any number of times, then
// finalize(), which leaves the hasher usable for more input.
class Hasher {
 public:
  Hasher();
  Hasher& update(ByteView data);
  Hash finalize() const;

 private:
  blake3_hasher state_;
};

}  // namespace quor::core::blake3

template <>
struct std::hash<quor::core::blake3::Hash> {
  std::size_t operator()(const quor::core::blake3::Hash& h) const noexcept {
    // The digest is uniformly random already; any 8 bytes make a good hash.
    std::size_t out = 0;
    for (std::size_t i = 0; i < sizeof(out); ++i) out = (out << 8) | h.bytes()[i];
    return out;
  }
};

namespace quor::core::blake3 {

// The same hash for Boost's flat tables, told that it needs no mixing.
struct DigestHash {
  using is_avalanching = void;
  std::size_t operator()(const Hash& h) const noexcept { return std::hash<Hash>{}(h); }
};

}  // namespace quor::core::blake3
