#include "core/crypto.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace quor::core::crypto {
namespace {

Seed seed_from_hex(std::string_view h) { return *hex_decode_array<32>(h); }

// RFC 8032, section 7.1, test 1 (empty message).
TEST(Ed25519, Rfc8032Test1) {
  auto key = SigningKey::from_seed(
      seed_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(hex_encode(key.public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Signature sig = key.sign({});
  EXPECT_EQ(hex_encode(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
            "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verify(key.public_key(), {}, sig));
  sig[0] ^= 1;
  EXPECT_FALSE(verify(key.public_key(), {}, sig));
}

TEST(Aead, OpenRefusesShortAndTampered) {
  AeadKey key = random_array<32>();
  AeadNonce nonce = random_array<12>();
  Bytes sealed = aead_seal(key, nonce, as_bytes("hello"));
  ASSERT_EQ(sealed.size(), 5 + kAeadTagLen);
  auto opened = aead_open(key, nonce, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_chars(*opened), "hello");
  sealed[0] ^= 1;
  EXPECT_FALSE(aead_open(key, nonce, sealed));
  EXPECT_FALSE(aead_open(key, nonce, Bytes(15)));
}

TEST(Hex, ReadsEitherCaseWritesLower) {
  EXPECT_EQ(hex_encode(*hex_decode("0A0b")), "0a0b");
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_FALSE(hex_decode_array<2>("0a"));
}

}  // namespace
}  // namespace quor::core::crypto
