#include "core/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/hex.h"

namespace quor::core::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view h) {
  auto a = hex_decode_array<N>(h);
  EXPECT_TRUE(a) << h;
  return a.value_or(std::array<std::uint8_t, N>{});
}
Bytes bytes(std::string_view h) { return hex_decode(h).value_or(Bytes{}); }

struct Ed25519Vector {
  std::string_view seed, public_key, message, signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr Ed25519Vector kEd25519[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kEd25519) {
    auto key = SigningKey::from_seed(arr<32>(v.seed));
    EXPECT_EQ(hex_encode(key.public_key()), v.public_key);
    const Bytes message = bytes(v.message);
    Signature sig = key.sign(message);
    EXPECT_EQ(hex_encode(sig), v.signature);
    EXPECT_TRUE(verify(key.public_key(), message, sig));
    sig[0] ^= 1;
    EXPECT_FALSE(verify(key.public_key(), message, sig));
  }
}

TEST(Ed25519, VerifyRefusesOtherMessageAndKey) {
  auto key = SigningKey::generate();
  auto other = SigningKey::generate();
  Signature sig = key.sign(as_bytes("hello"));
  EXPECT_TRUE(verify(key.public_key(), as_bytes("hello"), sig));
  EXPECT_FALSE(verify(key.public_key(), as_bytes("hellp"), sig));
  EXPECT_FALSE(verify(other.public_key(), as_bytes("hello"), sig));
}

// L, the order of the base point, little-endian.
constexpr std::string_view kOrderL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// S + L names the same scalar, so a lax verifier accepts it; strict refuses.
TEST(Ed25519, StrictRefusesNonCanonicalScalar) {
  auto key = SigningKey::generate();
  Signature sig = key.sign(as_bytes("m"));
  ASSERT_TRUE(verify(key.public_key(), as_bytes("m"), sig));
  const auto order = arr<32>(kOrderL);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify(key.public_key(), as_bytes("m"), sig));
}

// The identity key: (R = B, S = 1) satisfies S*B = R + h*A for every message.
TEST(Ed25519, StrictRefusesSmallOrderKey) {
  const PublicKey identity{1};
  Signature sig{};
  const auto base = arr<32>("5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base.begin(), base.end(), sig.begin());
  sig[32] = 1;
  EXPECT_FALSE(verify(identity, as_bytes("anything"), sig));
  EXPECT_FALSE(is_valid_point(identity));
}

// With the secret scalar a known, (R = identity, S = h*a) satisfies the
// equation without the cofactor; strict verification refuses the small-order R.
TEST(Ed25519, StrictRefusesSmallOrderR) {
  auto key = SigningKey::generate();
  const Bytes message = {1, 2, 3};
  Signature sig{};
  sig[0] = 1;  // the identity point

  std::array<std::uint8_t, 64> digest;
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, sig.data(), 32);
  crypto_hash_sha512_update(&st, key.public_key().data(), 32);
  crypto_hash_sha512_update(&st, message.data(), message.size());
  crypto_hash_sha512_final(&st, digest.data());
  std::array<std::uint8_t, 32> h, a, s;
  crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
  crypto_hash_sha512(digest.data(), key.seed().data(), 32);
  digest[0] &= 248;
  digest[31] &= 127;
  digest[31] |= 64;
  std::fill(digest.begin() + 32, digest.end(), 0);
  crypto_core_ed25519_scalar_reduce(a.data(), digest.data());
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());
  std::copy(s.begin(), s.end(), sig.begin() + 32);

  std::array<std::uint8_t, 32> sb, ha;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), key.public_key().data()), 0);
  ASSERT_EQ(sb, ha) << "the forged signature must satisfy the lax equation";
  EXPECT_FALSE(verify(key.public_key(), message, sig));
}

TEST(X25519, Rfc7748Vectors) {
  // Section 5.2, first vector.
  auto out = x25519(arr<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex_encode(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 5.2, one iteration from k = u = 9.
  std::array<std::uint8_t, 32> nine{9};
  EXPECT_EQ(hex_encode(*x25519(nine, nine)),
            "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");

  // Section 6.1.
  const auto alice = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = arr<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex_encode(x25519_base(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_encode(x25519_base(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex_encode(*x25519(alice, x25519_base(bob))), shared);
  EXPECT_EQ(hex_encode(*x25519(bob, x25519_base(alice))), shared);
}

TEST(X25519, AllZeroResultIsRefused) {
  EXPECT_FALSE(x25519(random_array<32>(), std::array<std::uint8_t, 32>{}));
}

TEST(X25519, Ed25519ConversionAgreesOnBothSides) {
  auto a = SigningKey::generate();
  auto b = SigningKey::generate();
  auto a_pub = ed25519_public_to_x25519(a.public_key());
  auto b_pub = ed25519_public_to_x25519(b.public_key());
  ASSERT_TRUE(a_pub && b_pub);
  EXPECT_EQ(x25519_base(ed25519_seed_to_x25519(a.seed())), *a_pub);
  EXPECT_EQ(*x25519(ed25519_seed_to_x25519(a.seed()), *b_pub),
            *x25519(ed25519_seed_to_x25519(b.seed()), *a_pub));
  EXPECT_FALSE(ed25519_public_to_x25519(PublicKey{1}));
}

// RFC 8439, section 2.8.2.
TEST(Aead, Rfc8439Vector) {
  AeadKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto nonce = arr<12>("070000004041424344454647");
  const Bytes aad = bytes("50515253c0c1c2c3c4c5c6c7");
  const std::string_view plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  Bytes sealed = aead_seal(key, nonce, as_bytes(plain), aad);
  EXPECT_EQ(hex_encode(sealed), expected);
  auto opened = aead_open(key, nonce, sealed, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_chars(*opened), plain);
  EXPECT_FALSE(aead_open(key, nonce, sealed, as_bytes("other aad")));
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
  EXPECT_TRUE(aead_open(key, nonce, aead_seal(key, nonce, {})));
}

// FIPS 180-2 examples.
TEST(Sha256, Fips180Vectors) {
  EXPECT_EQ(hex_encode(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(hex_encode(sha256(as_bytes(million))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// RFC 9106, section 5.3.
TEST(Argon2id, Rfc9106Vector) {
  auto out = argon2id(Bytes(32, 0x01), Bytes(16, 0x02), {.memory_kib = 32, .iterations = 3, .lanes = 4},
                      32, Bytes(8, 0x03), Bytes(12, 0x04));
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(hex_encode(*out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, AnySaltAndOutputLengthTheAlgorithmAllows) {
  const Argon2Params cheap{.memory_kib = 64, .iterations = 1, .lanes = 1};
  auto a = argon2id(as_bytes("pw"), Bytes(8, 7), cheap, 4);
  auto b = argon2id(as_bytes("pw"), Bytes(40, 7), cheap, 100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 4u);
  EXPECT_EQ(b->size(), 100u);
  EXPECT_EQ(*argon2id(as_bytes("pw"), Bytes(40, 7), cheap, 100), *b);
  EXPECT_NE(*argon2id(as_bytes("pX"), Bytes(40, 7), cheap, 100), *b);
}

TEST(Argon2id, RefusesWhatTheAlgorithmDoesNot) {
  const Argon2Params cheap{.memory_kib = 64, .iterations = 1, .lanes = 1};
  struct Case {
    std::size_t salt, out;
    Argon2Params params;
  };
  const Case cases[] = {
      {7, 32, cheap},
      {16, 3, cheap},
      {16, 32, {.memory_kib = 64, .iterations = 0, .lanes = 1}},
      {16, 32, {.memory_kib = 64, .iterations = 1, .lanes = 0}},
  };
  for (const auto& c : cases) {
    auto r = argon2id(as_bytes("pw"), Bytes(c.salt, 1), c.params, c.out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not derive the key");
    ASSERT_NE(r.error().source(), nullptr);
  }
}

TEST(Random, FillsAndDiffers) {
  EXPECT_NE(random_array<32>(), random_array<32>());
}

TEST(ConstantTime, ComparesContentAndLength) {
  EXPECT_TRUE(equal_constant_time(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(equal_constant_time(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(equal_constant_time(as_bytes("abc"), as_bytes("ab")));
}

}  // namespace
}  // namespace quor::core::crypto
