// Thin, typed wrappers over libsodium and libargon2: Ed25519 with strict
// verification, X25519, ChaCha20-Poly1305 (IETF), SHA-256, Argon2id and the
// system random source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core::crypto {

using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using AeadKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kAeadTagLen = 16;

// An Ed25519 key pair made from a 32-byte seed. The seed is wiped on destruction.
class SigningKey {
 public:
  static SigningKey from_seed(const Seed& seed);
  static SigningKey generate();

  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  const Seed& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_; }
  Signature sign(ByteView message) const;

 private:
  SigningKey() = default;
  Seed seed_{};
  PublicKey public_{};
  std::array<std::uint8_t, 64> expanded_{};  // libsodium's secret key form
};

// Strict verification: refuses non-canonical S, small-order keys and R, and
// keys that are not points.
bool verify(const PublicKey& key, ByteView message, const Signature& signature);

// Whether 32 bytes are a valid compressed Ed25519 point.
bool is_valid_point(const PublicKey& key);

// Ed25519 to X25519 conversions, for sealing to accounts. None for keys that
// do not convert (small order or not a point).
std::optional<std::array<std::uint8_t, 32>> ed25519_public_to_x25519(const PublicKey& key);
std::array<std::uint8_t, 32> ed25519_seed_to_x25519(const Seed& seed);

// X25519 scalar multiplication; none when the result is all zeros.
std::optional<std::array<std::uint8_t, 32>> x25519(const std::array<std::uint8_t, 32>& scalar,
                                                   const std::array<std::uint8_t, 32>& point);
std::array<std::uint8_t, 32> x25519_base(const std::array<std::uint8_t, 32>& scalar);

// ChaCha20-Poly1305 IETF. seal returns plaintext + 16-byte tag; open returns
// none when authentication fails or the input is shorter than the tag.
Bytes aead_seal(const AeadKey& key, const AeadNonce& nonce, ByteView plaintext, ByteView aad = {});
std::optional<Bytes> aead_open(const AeadKey& key, const AeadNonce& nonce, ByteView ciphertext,
                               ByteView aad = {});

Sha256Digest sha256(ByteView data);

// Argon2id (version 0x13) cost parameters.
struct Argon2Params {
  std::uint32_t memory_kib = 19456;
  std::uint32_t iterations = 2;
  std::uint32_t lanes = 1;
};

// Derives out_len bytes from a password and salt; the optional secret and
// associated data are the algorithm's own extra inputs. Fails when a length or
// cost lies outside what the algorithm allows (a salt under 8 bytes, an output
// under 4 bytes) or memory runs out.
Result<Bytes> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                       std::size_t out_len, ByteView secret = {}, ByteView associated = {});

void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  random_bytes(out);
  return out;
}

// Constant-time comparison of equal-length buffers.
bool equal_constant_time(ByteView a, ByteView b);

// Overwrites a buffer in a way the compiler keeps.
void wipe(std::span<std::uint8_t> buffer);

}  // namespace quor::core::crypto
